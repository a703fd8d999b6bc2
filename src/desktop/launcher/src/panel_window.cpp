#include "kelvo/launcher/panel_window.h"

#include "kelvo/base/json.h"

#include "kelvo/base/log.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window.h"
#include "kelvo/launcher/window_ops.h"
#include "log_source.h"

namespace kelvo::launcher {
namespace {

kelvo::Expected<void, AppError> make_panel(host::Window& window, int level, std::uint64_t mask,
                                           bool becomes_key_only_if_needed) {
  if (auto refusal = window.native().panel_refusal)
    return kelvo::Unexpected(AppError::platform(std::move(*refusal)));
  auto attributes = window.panel();
  attributes.is_panel = true;
  attributes.non_activating = true;
  window.set_panel(attributes);
  window.set_always_on_top(true);
  window.update_native([&](host::NativeWindowState& state) {
    state.level = level;
    state.style_mask = mask;
    state.becomes_key_only_if_needed = becomes_key_only_if_needed;
  });
  apply_spotlight_window_styling(&window);
  return {};
}

void reveal_now(host::Window& window) {
  set_window_alpha(&window, 1.0);
  window.set_focus(true);
}

}  // namespace

kelvo::Expected<void, AppError> setup_spotlight_window(host::Window& window) {
  return make_panel(window, kLauncherLevel, kNonactivatingPanelMask, true);
}

kelvo::Expected<void, AppError> setup_hud_window(host::Window& window) {
  return make_panel(window, kHudLevel, kNonactivatingPanelMask, false);
}

kelvo::Expected<void, AppError> setup_sticky_window(host::Window& window) {
  return make_panel(window, kStickyLevel, kNonactivatingPanelMask | kResizableMask, false);
}

void add_vibrancy(host::Window& window) {
  auto attributes = window.panel();
  attributes.vibrancy = true;
  window.set_panel(attributes);
  const auto frame = window.frame();
  window.update_native([&](host::NativeWindowState& state) {
    if (host::find_subview(state, true)) return;
    state.subviews.insert(state.subviews.begin(),
                          host::ContentSubview{.tag = host::kVibrancyViewTag,
                                               .frame = {0, 0, frame.width, frame.height},
                                               .material = kHudWindowMaterial});
  });
}

std::shared_ptr<void> forward_key_events(host::Window& window, host::EventBus& events) {
  return window.on_event([&events](const host::WindowEvent& event) {
    if (event.kind != host::WindowEventKind::Focused &&
        event.kind != host::WindowEventKind::Blurred)
      return;
    const bool key = event.kind == host::WindowEventKind::Focused;
    events.emit(key ? kBecomeKeyEvent : kResignKeyEvent, kelvo::Json());
  });
}

void park_launcher_panel(host::Window& window) {
  set_window_alpha(&window, 0.0);
  set_ignores_mouse_events(&window, true);
  window.eval(kParkScript);
  // Ordered out and straight back in: the panel gives up key status only.
  if (is_key_window(&window)) window.set_focus(false);
  window.hide();
  window.update_native([](host::NativeWindowState& state) { state.ordered_in = true; });
}

void prewarm_launcher_panel(host::Window& window) {
  park_launcher_panel(window);
  log_info(kLogSource,
           "[launcher-park] prewarmed at boot (ordered in, alpha 0, mouse-transparent)");
}

void reveal_launcher_panel(host::Window& window,
                           const std::function<kelvo::Expected<void, AppError>()>& place) {
  set_ignores_mouse_events(&window, false);
  if (place) {
    if (auto placed = place(); !placed)
      log_warn(kLogSource, "[launcher-reveal] position_launcher failed: " +
                               placed.error().message() + " ; revealing at previous position");
  }
  window.show();
  window.update_native([](host::NativeWindowState& state) {
    state.ordered_in = true;
    state.first_responder_is_webview = false;
  });
  window.set_focus(true);
  set_window_alpha(&window, 1.0);
  reseat_first_responder(&window);
}

void reveal_window_after_first_paint(const std::shared_ptr<host::Window>& window,
                                     std::chrono::milliseconds timeout, host::TimerService& timers,
                                     std::function<void(std::function<void()>)> post) {
  if (!window) return;
  std::weak_ptr<host::Window> weak = window;
  if (!host::find_subview(window->native(), false) ||
      !window->native().webview.has_presentation_hook) {
    log_info(kLogSource,
             "[first-paint] _doAfterNextPresentationUpdate absent; showing immediately");
    window->show();
    window->set_focus(true);
    return;
  }
  set_window_alpha(window.get(), 0.0);
  window->do_after_next_presentation_update([weak] {
    if (auto shown = weak.lock()) reveal_now(*shown);
  });
  window->show();
  timers.schedule_after(timeout, [weak, timeout, post = std::move(post)] {
    post([weak, timeout] {
      auto shown = weak.lock();
      if (!shown || window_alpha(shown.get()) >= 1.0) return;
      log_warn(kLogSource, "[first-paint] presentation update never fired within " +
                               std::to_string(timeout.count()) + "ms; revealing '" +
                               shown->label() + "' via watchdog");
      reveal_now(*shown);
    });
  });
}

}  // namespace kelvo::launcher
