#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/dock.h"
#include "kelvo/tray/tray.h"

namespace kelvo::tray {

namespace {

// The windows that keep a Dock icon while they are on screen, in this order.
constexpr std::array<std::string_view, 2> kDockWindows = {"settings", "onboarding"};

}  // namespace

void DesktopTray::apply_activation_policy(bool show_dock_icon) {
  std::shared_ptr<host::Window> visible;
  for (auto label : kDockWindows) {
    auto window = deps_.windows.get(std::string(label));
    if (window && window->is_visible()) {
      visible = std::move(window);
      break;
    }
  }
  const bool regular = show_dock_icon || visible;
  deps_.dock->set_activation_policy(regular ? platform::ActivationPolicy::Regular
                                            : platform::ActivationPolicy::Accessory);
  if (!regular) return;
  deps_.dock->set_dock_icon_image();
  if (!visible) return;
  if (!visible->is_focused()) visible->set_focus(true);
  deps_.dock->activate_app();
}

std::shared_ptr<void> DesktopTray::track_app_window(const std::shared_ptr<host::Window>& window) {
  return window->on_event([this](const host::WindowEvent& event) {
    if (event.kind == host::WindowEventKind::Focused ||
        event.kind == host::WindowEventKind::Destroyed)
      apply_activation_policy(deps_.read_show_dock_icon && deps_.read_show_dock_icon());
  });
}

std::shared_ptr<void> DesktopTray::handle_settings_close(
    const std::shared_ptr<host::Window>& window) {
  std::weak_ptr<host::Window> weak = window;
  return window->on_close_requested([this, weak](host::CloseRequest& request) {
    request.prevent();
    if (auto settings = weak.lock()) settings->hide();
    apply_activation_policy(deps_.read_show_dock_icon && deps_.read_show_dock_icon());
  });
}

}  // namespace kelvo::tray
