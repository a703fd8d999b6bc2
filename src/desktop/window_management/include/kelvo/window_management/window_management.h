#pragma once
// Other programs' windows steered through the window manager: the
// switcher's list, focus and close by id, and the bounds and full screen of
// the active window, with the layout presets on top. "Trusted" here means
// the display answers; without one every operation but the list is refused
// and the list is empty. A change the window manager refuses still answers
// success: it is logged.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/window_management/types.h"

namespace kelvo::platform {
class WindowSystem;
class Workspace;
}  // namespace kelvo::platform
namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::applications {
class ApplicationService;
}

namespace kelvo::window_management {

inline constexpr std::string_view kAccessibilityRequired =
    "Accessibility permission required for WindowManagementService. Enable it in System "
    "Settings > Privacy & Security > Accessibility.";

class WindowIcons;

class WindowControl {
 public:
  // `workspace` names the programs; may be null. `own_pid`'s windows are never listed.
  // `applications` gives the windows their programs' icons; null: every icon is none.
  WindowControl(std::shared_ptr<platform::WindowSystem> system,
                std::shared_ptr<platform::Workspace> workspace, std::int32_t own_pid,
                std::shared_ptr<applications::ApplicationService> applications = nullptr);
  ~WindowControl();

  std::vector<AppWindowInfo> list_windows();
  // A stale id focuses its process's first window; none at all is success.
  Expected<void, AppError> focus_window(std::string_view id);
  Expected<void, AppError> close_window(std::string_view id);

  Expected<WindowBounds, AppError> get_window_bounds();
  Expected<void, AppError> set_window_bounds(const WindowBoundsUpdate& update);
  Expected<void, AppError> set_window_fullscreen(bool enable);

  // Full frames in the server's order.
  Expected<std::vector<WindowBounds>, AppError> monitor_frames();
  // The preset's frame is taken on the monitors' work areas, so that a half
  // does not slide under a panel.
  Expected<void, AppError> apply_preset(std::string_view preset_id);

 private:
  Expected<void, AppError> gate();
  Expected<std::uint32_t, AppError> active_window();

  std::shared_ptr<platform::WindowSystem> system_;
  std::shared_ptr<platform::Workspace> workspace_;
  std::int32_t own_pid_;
  std::unique_ptr<WindowIcons> icons_;
};

// Registers the WindowControl of the display named by the DISPLAY variable,
// its icons from the applications' icon cache.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::window_management
