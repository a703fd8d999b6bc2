// Commands of the application's own data: the factory reset and the stored item hotkeys.

#include "command_sets.h"
#include "kelvo/app_state/app_lifecycle.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/factory_reset/factory_reset.h"
#include "kelvo/hotkeys/item_shortcuts.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::commands {

namespace {

kelvo::Expected<void, AppError> factory_reset(app_state::AppLifecycle& app) {
  return factory_reset::factory_reset(app);
}

struct UpsertShortcutArgs {
  kelvo::Json shortcut;
};
KELVO_FIELDS(UpsertShortcutArgs, shortcut);

struct RemoveShortcutArgs {
  std::string object_id;
};
KELVO_FIELDS(RemoveShortcutArgs, object_id);

kelvo::Expected<void, AppError> shortcut_upsert(ipc::Call& call, const UpsertShortcutArgs& args,
                                                const storage::DataStore& store) {
  auto shortcut = storage::shortcuts::read_item_shortcut(args.shortcut);
  if (!shortcut)
    return kelvo::Unexpected(
        AppError::validation("invalid args `shortcut` for command "
                             "`shortcut_upsert`: " +
                             shortcut.error()));
  if (auto stored = hotkeys::upsert_item_shortcut(store, *shortcut); !stored) return stored;
  event_bridge::bridge_emit(call.managed_state(), hotkeys::kShortcutsChanged, kelvo::Json(nullptr));
  return {};
}

kelvo::Expected<void, AppError> shortcut_remove(ipc::Call& call, const RemoveShortcutArgs& args,
                                                const storage::DataStore& store) {
  if (auto removed = hotkeys::remove_item_shortcut(store, args.object_id); !removed) return removed;
  event_bridge::bridge_emit(call.managed_state(), hotkeys::kShortcutsChanged, kelvo::Json(nullptr));
  return {};
}

kelvo::Expected<std::vector<hotkeys::ItemShortcut>, AppError> shortcut_get_all(
    const storage::DataStore& store) {
  return hotkeys::list_item_shortcuts(store);
}

}  // namespace

const ipc::CommandSet kStorageCommands = {
    {"factory_reset", ipc::Async, ipc::bind<&factory_reset>},
    {"shortcut_upsert", ipc::Sync, ipc::bind<&shortcut_upsert>},
    {"shortcut_remove", ipc::Sync, ipc::bind<&shortcut_remove>},
    {"shortcut_get_all", ipc::Sync, ipc::bind<&shortcut_get_all>},
};

}  // namespace kelvo::commands
