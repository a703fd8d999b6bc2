#pragma once
// The panels of the shell on the in-memory window layer: the launcher
// ("main"), the HUD and sticky notes as the panel facility converts them,
// the launcher's key events, and its two states. Parked: ordered in,
// transparent, click-through, not key (the framework counts it hidden).
// Revealed: opaque, taking the mouse, key, the web view first responder.
// Everything here runs on the main thread.

#include <chrono>
#include <functional>
#include <memory>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class EventBus;
class TimerService;
class Window;
}  // namespace kelvo::host

namespace kelvo::launcher {

inline constexpr char kParkScript[] = "document.activeElement?.blur()";
inline constexpr char kBecomeKeyEvent[] = "main_panel_did_become_key";
inline constexpr char kResignKeyEvent[] = "main_panel_did_resign_key";

// A conversion the window refuses is the error; the window is left as it was.
kelvo::Expected<void, AppError> setup_spotlight_window(host::Window& window);
kelvo::Expected<void, AppError> setup_hud_window(host::Window& window);
kelvo::Expected<void, AppError> setup_sticky_window(host::Window& window);
// The vibrancy view below the content view's other subviews, HUD material.
void add_vibrancy(host::Window& window);

// Emits the launcher's key changes to every page and core listener, with
// an empty payload. Dropping the handle stops it.
std::shared_ptr<void> forward_key_events(host::Window& window, host::EventBus& events);

// The last panel step of start-up: parked, and ordered in from then on.
void prewarm_launcher_panel(host::Window& window);
void park_launcher_panel(host::Window& window);
// `place` puts the panel at its stored placement; its failure is logged and
// the panel revealed where it was.
void reveal_launcher_panel(host::Window& window,
                           const std::function<kelvo::Expected<void, AppError>()>& place);

// Shows a window only once its page has presented a frame, or once
// `timeout` has passed (then on the main thread through `post`).
void reveal_window_after_first_paint(const std::shared_ptr<host::Window>& window,
                                     std::chrono::milliseconds timeout, host::TimerService& timers,
                                     std::function<void(std::function<void()>)> post);

}  // namespace kelvo::launcher
