#include "kelvo/launcher/panel_window.h"

#include <cmath>

#include "kelvo/base/log.h"
#include "kelvo/host/window.h"
#include "kelvo/platform/launcher_window_backend.h"

namespace kelvo::launcher {
namespace {

constexpr std::string_view kLogSource = "kelvo::launcher";

void set_alpha_and_mouse(host::Window& window, double alpha, bool ignores_mouse) {
  auto panel = window.panel();
  panel.alpha = alpha;
  panel.ignores_mouse = ignores_mouse;
  window.set_panel(panel);
}

}  // namespace

void reveal_launcher_panel(host::Window& window) {
  set_alpha_and_mouse(window, 1.0, false);
  window.show();
  window.set_focus(true);
}

void park_launcher_panel(platform::LauncherWindowBackend& panels, host::Window& window) {
  if (auto parked = panels.park(window.label()); !parked)
    log_warn(kLogSource,
             "[launcher-park] failed to park the launcher: " + parked.error().message());
  set_alpha_and_mouse(window, 0.0, true);
  window.set_focus(false);
  window.hide();
}

void set_launcher_window_height(platform::LauncherWindowBackend& panels, host::Window& window,
                                double height) {
  if (auto set = panels.set_height(window.label(), height, false); !set)
    log_warn(kLogSource, "[launcher] failed to set launcher height: " + set.error().message());
  window.set_size({window.size().width, static_cast<std::uint32_t>(std::lround(height))});
}

}  // namespace kelvo::launcher
