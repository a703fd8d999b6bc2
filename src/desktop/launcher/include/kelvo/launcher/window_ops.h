#pragma once
// The small window operations the launcher, placement and the HUD use. A
// null window makes each do nothing and answer its neutral value.

#include <optional>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/host/native_window.h"

namespace kelvo::host {
class Window;
}

namespace kelvo::launcher {

inline constexpr int kLauncherLevel = 25;
inline constexpr int kHudLevel = 26;
inline constexpr int kStickyLevel = 3;
inline constexpr std::uint64_t kNonactivatingPanelMask = 128;
inline constexpr std::uint64_t kResizableMask = 8;
// Can join all spaces and is a full-screen auxiliary window.
inline constexpr std::uint64_t kSpotlightCollectionBehavior = 257;
inline constexpr int kHudWindowMaterial = 13;

double window_alpha(const host::Window* window);
void set_window_alpha(host::Window* window, double alpha);
std::optional<host::WindowRect> get_window_frame(const host::Window* window);
void set_window_frame(host::Window* window, const host::WindowRect& frame);
// Keeps x, y and the height.
kelvo::Expected<void, AppError> set_window_width(host::Window* window, double width);
void set_ignores_mouse_events(host::Window* window, bool ignore);
bool is_key_window(const host::Window* window);
// Makes the web view first responder, so typing reaches the page.
void reseat_first_responder(host::Window* window);
void apply_spotlight_window_styling(host::Window* window);
// Idle callbacks on, rendering updates near 60 fps off, where WebKit offers them.
void configure_launcher_webkit_features(host::Window* window);

}  // namespace kelvo::launcher
