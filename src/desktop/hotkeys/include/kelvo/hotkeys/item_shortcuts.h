#pragma once
// The item hotkey bindings across restarts, each call on one pooled
// connection of the main database. The front end registers a chord before it
// stores it and lists the bindings again on "shortcuts:changed".

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/shortcuts.h"

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::hotkeys {

using storage::shortcuts::ItemShortcut;

inline constexpr std::string_view kShortcutsChanged = "shortcuts:changed";

Expected<void, AppError> upsert_item_shortcut(const storage::DataStore& store,
                                              const ItemShortcut& shortcut);
Expected<void, AppError> remove_item_shortcut(const storage::DataStore& store,
                                              std::string_view object_id);
// A row that cannot be read is left out with a warning naming its id.
Expected<std::vector<ItemShortcut>, AppError> list_item_shortcuts(const storage::DataStore& store);

}  // namespace kelvo::hotkeys
