// The window commands: the switcher's list, focus and close by id, the
// active window's bounds and full screen, and the layout presets with the
// monitors. Each checks "window:manage" first; the X work runs on the
// blocking pool, as it waits for the server's replies.

#include "kelvo/window_management/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/launcher/launcher_panel.h"
#include "kelvo/window_management/window_management.h"

namespace kelvo::window_management {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using window_management::WindowControl;

// One permission covers all eight handlers, so a caller granted it may read titles and bounds as
// well as move and close windows.
constexpr std::string_view kWindowManage = "window:manage";

// For the commands that need nothing but the caller: the list, the active window's bounds and the
// monitors.
struct WindowCallerArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(WindowCallerArgs, extension_id);

// `id` is the text format_window_id makes, such as "macos:4211:77". It is passed on unparsed, so a
// malformed one comes back as WindowControl's validation error, after the permission check.
struct WindowIdArgs {
  std::optional<std::string> extension_id;
  std::string id;
};
KELVO_FIELDS(WindowIdArgs, extension_id, id);

// An absent number means "keep the present value"; WindowControl fills it in from the window's
// current frame. At least one of the four has to be given.
struct WindowBoundsArgs {
  std::optional<std::string> extension_id;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
};
KELVO_FIELDS(WindowBoundsArgs, extension_id, x, y, width, height);

struct WindowFullscreenArgs {
  std::optional<std::string> extension_id;
  bool enable = false;
};
KELVO_FIELDS(WindowFullscreenArgs, extension_id, enable);

// `preset_id` is not checked here: an unknown one is refused by calculate_preset_action, once the
// active window and the monitors have been read.
struct PresetArgs {
  std::optional<std::string> extension_id;
  std::string preset_id;
};
KELVO_FIELDS(PresetArgs, extension_id, preset_id);

// Only the permission check can fail here, as list_windows answers a plain vector; a caller cannot
// tell "no display" from "no windows".
ipc::Answer<std::vector<window_management::AppWindowInfo>> window_management_list_windows(
    const WindowCallerArgs& args, const ExtensionPermissionRegistry& permissions,
    WindowControl& windows) {
  KELVO_TRY(permissions.check(args.extension_id, kWindowManage));
  return windows.list_windows();
}

// The panel is hidden only once focus_window has succeeded, so a malformed id leaves it open. A
// well-formed id whose process has no window left also counts as success, and the panel hides then
// too.
ipc::Answer<void> window_management_focus_window(const WindowIdArgs& args,
                                                 const ExtensionPermissionRegistry& permissions,
                                                 WindowControl& windows,
                                                 launcher::LauncherPanel& panel) {
  KELVO_TRY(permissions.check(args.extension_id, kWindowManage));
  KELVO_TRY(windows.focus_window(args.id));
  panel.hide();  // posts its work to the main thread
  return {};
}

// Unlike focusing, closing leaves the launcher panel as it is. Success means the request was made
// or the window was not found, not that the window has gone: its program may still ask the user
// first.
ipc::Answer<void> window_management_close_window(const WindowIdArgs& args,
                                                 const ExtensionPermissionRegistry& permissions,
                                                 WindowControl& windows) {
  KELVO_TRY(permissions.check(args.extension_id, kWindowManage));
  return windows.close_window(args.id);
}

ipc::Answer<window_management::WindowBounds> window_management_get_bounds(
    const WindowCallerArgs& args, const ExtensionPermissionRegistry& permissions,
    WindowControl& windows) {
  KELVO_TRY(permissions.check(args.extension_id, kWindowManage));
  return windows.get_window_bounds();
}

// The update is validated before WindowControl is called, so a width of 0 is refused without a
// request to the display, and with the same message whether or not there is one.
ipc::Answer<void> window_management_set_bounds(const WindowBoundsArgs& args,
                                               const ExtensionPermissionRegistry& permissions,
                                               WindowControl& windows) {
  KELVO_TRY(permissions.check(args.extension_id, kWindowManage));
  // The values are matched by position, so their order must stay that of WindowBoundsUpdate's
  // members: x, y, width, height.
  const window_management::WindowBoundsUpdate update{args.x, args.y, args.width, args.height};
  KELVO_TRY(window_management::validate_bounds_update(update));
  return windows.set_window_bounds(update);
}

// `enable` names the wanted state and is no toggle; left out of the struct's initialiser it is
// false, which leaves full screen.
ipc::Answer<void> window_management_set_fullscreen(const WindowFullscreenArgs& args,
                                                   const ExtensionPermissionRegistry& permissions,
                                                   WindowControl& windows) {
  KELVO_TRY(permissions.check(args.extension_id, kWindowManage));
  return windows.set_window_fullscreen(args.enable);
}

ipc::Answer<void> window_management_apply_preset(const PresetArgs& args,
                                                 const ExtensionPermissionRegistry& permissions,
                                                 WindowControl& windows) {
  KELVO_TRY(permissions.check(args.extension_id, kWindowManage));
  return windows.apply_preset(args.preset_id);
}

// These are full frames, while apply_preset works on the work areas. With a panel on screen, a
// "left-half" is therefore smaller than half of the frame given here.
ipc::Answer<std::vector<window_management::WindowBounds>> window_management_get_monitors(
    const WindowCallerArgs& args, const ExtensionPermissionRegistry& permissions,
    WindowControl& windows) {
  KELVO_TRY(permissions.check(args.extension_id, kWindowManage));
  return windows.monitor_frames();
}

}  // namespace

// The strings are the names the commands are called by, so renaming a handler leaves callers
// untouched as long as its string stays.
const ipc::CommandSet kWindowManagementCommands = {
    {"window_management_list_windows", ipc::Async, ipc::bind<&window_management_list_windows>},
    {"window_management_focus_window", ipc::Async, ipc::bind<&window_management_focus_window>},
    {"window_management_close_window", ipc::Async, ipc::bind<&window_management_close_window>},
    {"window_management_get_bounds", ipc::Async, ipc::bind<&window_management_get_bounds>},
    {"window_management_set_bounds", ipc::Async, ipc::bind<&window_management_set_bounds>},
    {"window_management_set_fullscreen", ipc::Async, ipc::bind<&window_management_set_fullscreen>},
    {"window_management_apply_preset", ipc::Sync, ipc::bind<&window_management_apply_preset>},
    {"window_management_get_monitors", ipc::Sync, ipc::bind<&window_management_get_monitors>},
};

}  // namespace kelvo::window_management
