// The tray icon and the Dock icon, switched at run time from the settings
// page; the front end stores the choices itself.

#include "kelvo/tray/tray.h"

#include "kelvo/ipc/bind.h"
#include "kelvo/tray/commands.h"

namespace kelvo::tray {

namespace {

using tray::DesktopTray;

struct VisibleArgs {
  bool visible;
};
KELVO_FIELDS(VisibleArgs, visible);

Expected<void, AppError> set_tray_icon_visible(const VisibleArgs& args, DesktopTray& tray) {
  return tray.set_tray_icon_visible(args.visible);
}

void set_dock_icon_visible(const VisibleArgs& args, DesktopTray& tray) {
  tray.apply_activation_policy(args.visible);
}

}  // namespace

const ipc::CommandSet kTrayCommands = {
    {"set_dock_icon_visible", ipc::Sync, ipc::bind<&set_dock_icon_visible>},
    {"set_tray_icon_visible", ipc::Sync, ipc::bind<&set_tray_icon_visible>},
};

}  // namespace kelvo::tray
