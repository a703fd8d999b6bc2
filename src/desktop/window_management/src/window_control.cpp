/*
 * Carries out the window operations by asking the WindowSystem and translating its answers into
 * AppErrors. Operations on the active window pass gate() first, then look that window up, then
 * read or change it. list_windows joins the system's windows with the workspace's running programs
 * and with WindowIcons; the ids it gives out are what focus_window and close_window take back.
 * apply_preset is built from the others: it reads the bounds, lets the layout code choose an
 * action and runs that through the public setters.
 */
#include "kelvo/window_management/window_management.h"

#include <algorithm>

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/platform/window_system.h"
#include "kelvo/platform/workspace.h"
#include "layout.h"
#include "window_icons.h"

namespace kelvo::window_management {

namespace {

constexpr std::string_view kLogSource = "window_management";

WindowBounds bounds_of(const platform::ScreenRect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

// A refused request is the window manager's answer, not the caller's failure.
void log_refusal(std::string_view what, const Expected<void, std::string>& sent) {
  if (!sent) kelvo::log_warn(kLogSource, std::string(what) + " was not sent: " + sent.error());
}

}  // namespace

WindowControl::WindowControl(std::shared_ptr<platform::WindowSystem> system,
                             std::shared_ptr<platform::Workspace> workspace, std::int32_t own_pid,
                             std::shared_ptr<applications::ApplicationService> applications)
    : system_(std::move(system)),
      workspace_(std::move(workspace)),
      own_pid_(own_pid),
      icons_(std::make_unique<WindowIcons>(std::move(applications))) {}

WindowControl::~WindowControl() = default;

// Called before ids are parsed, so without a display a malformed id also gets the permission
// error.
Expected<void, AppError> WindowControl::gate() {
  if (!system_->available())
    return Unexpected(AppError::permission(std::string(kAccessibilityRequired)));
  return {};
}

Expected<std::uint32_t, AppError> WindowControl::active_window() {
  auto active = system_->active_window();
  if (!active) return Unexpected(AppError::not_found("frontmost app pid"));
  return *active;
}

// Windows without a known process, this program's own, those under 50 in either direction and
// those with a blank title are left out. Names come from the running program with the same pid,
// else the window class, else "Unknown".
std::vector<AppWindowInfo> WindowControl::list_windows() {
  // Fetched once for the whole list and left empty without a workspace, in which case the names
  // fall back to the window class.
  std::vector<platform::RunningApplication> running;
  if (workspace_) running = workspace_->running_applications();
  std::vector<AppWindowInfo> out;
  std::vector<std::uint32_t> listed;
  for (const auto& window : system_->windows()) {
    if (window.pid < 1 || window.pid == own_pid_) continue;
    if (window.frame.width < 50 || window.frame.height < 50) continue;
    const std::string title(utf8::trim_white_space(utf8::lossy(window.title)));
    if (title.empty()) continue;
    AppWindowInfo info;
    info.id = format_window_id({window.pid, window.id});
    info.pid = window.pid;
    auto app =
        std::find_if(running.begin(), running.end(),
                     [&](const platform::RunningApplication& a) { return a.pid == window.pid; });
    std::string desktop_entry;
    if (app != running.end()) {
      info.app_name = app->name;
      info.app_bundle_id = app->bundle_id;
      desktop_entry = app->path;
    }
    if (info.app_name.empty()) info.app_name = utf8::lossy(window.wm_class);
    if (info.app_name.empty()) info.app_name = "Unknown";
    info.title = title;
    info.is_minimized = window.hidden;
    // The first window to pass the filters is the one marked focused, so the order of windows()
    // matters and must be kept in this loop.
    info.is_focused = out.empty();
    info.app_icon = icons_->icon_of(*system_, window, desktop_entry);
    listed.push_back(window.id);
    out.push_back(std::move(info));
  }
  // Must follow the loop, when `listed` is complete: a window missing from it would lose its
  // record and have its icon read again next time.
  icons_->keep_misses_of(listed);
  return out;
}

// The number and the pid must both match, as the X server can give a closed window's number to
// another program. For "macos:40:7" with window 7 gone, the first window of process 40 is
// activated instead.
Expected<void, AppError> WindowControl::focus_window(std::string_view id) {
  KELVO_TRY(gate());
  KELVO_TRY(const WindowId wanted, parse_window_id(id));
  const auto windows = system_->windows();
  auto target = std::find_if(windows.begin(), windows.end(), [&](const platform::ManagedWindow& w) {
    return w.id == wanted.window && w.pid == wanted.pid;
  });
  if (target == windows.end())
    target = std::find_if(windows.begin(), windows.end(),
                          [&](const platform::ManagedWindow& w) { return w.pid == wanted.pid; });
  if (target == windows.end()) return {};
  log_refusal("The focus request", system_->activate(target->id));
  return {};
}

// There is no fallback to another window of the process as in focus_window: closing the wrong
// window could cost the user work. An id that matches nothing is success.
Expected<void, AppError> WindowControl::close_window(std::string_view id) {
  KELVO_TRY(gate());
  KELVO_TRY(const WindowId wanted, parse_window_id(id));
  for (const auto& window : system_->windows()) {
    if (window.id != wanted.window || window.pid != wanted.pid) continue;
    log_refusal("The close request", system_->close(window.id));
    break;
  }
  return {};
}

Expected<WindowBounds, AppError> WindowControl::get_window_bounds() {
  KELVO_TRY(gate());
  KELVO_TRY(const std::uint32_t window, active_window());
  auto frame = system_->outer_frame(window);
  if (!frame) return Unexpected(AppError::platform("window frame: " + frame.error()));
  return bounds_of(*frame);
}

// Fields left unset are taken from the current outer frame, as the request needs a whole
// rectangle. An update with only width 800, on a window at 100, 50 sized 600 by 400, asks for 100,
// 50, 800 by 400.
Expected<void, AppError> WindowControl::set_window_bounds(const WindowBoundsUpdate& update) {
  KELVO_TRY(gate());
  KELVO_TRY(const std::uint32_t window, active_window());
  auto frame = system_->outer_frame(window);
  if (!frame) return Unexpected(AppError::platform("window frame: " + frame.error()));
  const platform::ScreenRect target{update.x.value_or(frame->x), update.y.value_or(frame->y),
                                    update.width.value_or(frame->width),
                                    update.height.value_or(frame->height)};
  log_refusal("The move and resize request", system_->move_resize(window, target));
  return {};
}

Expected<void, AppError> WindowControl::set_window_fullscreen(bool enable) {
  KELVO_TRY(gate());
  KELVO_TRY(const std::uint32_t window, active_window());
  log_refusal("The full-screen request", system_->set_fullscreen(window, enable));
  return {};
}

// Failing to read the monitors is returned to the caller, unlike a refused change to a window,
// which is only logged.
Expected<std::vector<WindowBounds>, AppError> WindowControl::monitor_frames() {
  auto monitors = system_->monitors();
  if (!monitors) return Unexpected(AppError::platform("available_monitors: " + monitors.error()));
  std::vector<WindowBounds> out;
  for (const auto& monitor : *monitors) out.push_back(bounds_of(monitor.frame));
  return out;
}

// Reading the bounds first also passes the gate, so a missing display or active window is reported
// before an unknown preset id.
Expected<void, AppError> WindowControl::apply_preset(std::string_view preset_id) {
  KELVO_TRY(const WindowBounds window, get_window_bounds());
  auto monitors = system_->monitors();
  if (!monitors) return Unexpected(AppError::platform("available_monitors: " + monitors.error()));
  std::vector<WindowBounds> work_areas;
  for (const auto& monitor : *monitors) work_areas.push_back(bounds_of(monitor.work_area));
  KELVO_TRY(const PresetAction action, calculate_preset_action(preset_id, window, work_areas));
  if (const auto* fullscreen = std::get_if<Fullscreen>(&action))
    return set_window_fullscreen(fullscreen->enable);
  if (const auto* bounds = std::get_if<SetBounds>(&action))
    return set_window_bounds(bounds->update);
  // What remains is NoOp, such as a move to the next display with only one monitor.
  return {};
}

}  // namespace kelvo::window_management
