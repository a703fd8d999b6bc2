// Commands of the extensions' status-bar items: register, update and remove.

#include "kelvo/extension_tray/commands.h"
#include "kelvo/extension_tray/manager.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::extension_tray {

namespace {

using extension_tray::ExtensionTrayManager;
using extension_tray::StatusBarItem;

struct TrayItemArgs {
  StatusBarItem item;
};
KELVO_FIELDS(TrayItemArgs, item);

struct UnregisterArgs {
  std::string extension_id;
  std::string id;
};
KELVO_FIELDS(UnregisterArgs, extension_id, id);

Expected<void, AppError> tray_register_item(const TrayItemArgs& args, ExtensionTrayManager& trays) {
  return trays.register_or_update(args.item);
}

Expected<void, AppError> tray_unregister_item(const UnregisterArgs& args,
                                              ExtensionTrayManager& trays) {
  return trays.unregister(args.extension_id, args.id);
}

Expected<void, AppError> tray_remove_all_for_extension(const ipc::ExtensionIdArgs& args,
                                                       ExtensionTrayManager& trays) {
  auto removed = trays.remove_all_for_extension(args.extension_id);
  if (!removed) return Unexpected(std::move(removed.error()));
  return {};
}

}  // namespace

const ipc::CommandSet kExtensionTrayCommands = {
    {"tray_register_item", ipc::Sync, ipc::bind<&tray_register_item>},
    {"tray_update_item", ipc::Sync, ipc::bind<&tray_register_item>},
    {"tray_unregister_item", ipc::Sync, ipc::bind<&tray_unregister_item>},
    {"tray_remove_all_for_extension", ipc::Sync, ipc::bind<&tray_remove_all_for_extension>},
};

}  // namespace kelvo::extension_tray
