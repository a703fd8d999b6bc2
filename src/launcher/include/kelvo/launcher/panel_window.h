#pragma once
// The launcher panel's window operations on the in-memory window layer and
// the platform's panel backend: shown (opaque, taking the mouse, key),
// parked (transparent, click-through, not key) and its height.

namespace kelvo::host {
class Window;
}
namespace kelvo::platform {
class LauncherWindowBackend;
}

namespace kelvo::launcher {

void reveal_launcher_panel(host::Window& window);
// Invisible but ready, so that the next summon shows it at once. A backend
// failure is logged; the window is parked all the same.
void park_launcher_panel(platform::LauncherWindowBackend& panels, host::Window& window);
// Without animation; the window keeps its width and top edge.
void set_launcher_window_height(platform::LauncherWindowBackend& panels, host::Window& window,
                                double height);

}  // namespace kelvo::launcher
