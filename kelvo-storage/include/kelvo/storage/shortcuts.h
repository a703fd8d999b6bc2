#pragma once
// The item hotkeys the user bound: the table shortcuts, one row per launcher
// item. The chord text is kept as the front end writes it and never parsed
// here. Each operation runs on the connection it is given.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::shortcuts {

struct ItemShortcut {
  std::string id;
  std::string object_id;
  std::string item_name;
  std::string item_type;
  std::optional<std::string> item_path;
  std::optional<std::string> item_icon;
  std::string shortcut;
  double created_at = 0;  // ms since the Unix epoch, as the front end writes it
};
KELVO_FIELDS(ItemShortcut, id, object_id, item_name, item_type, item_path, item_icon, shortcut,
             created_at);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ItemShortcut, item_path);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ItemShortcut, item_icon);
// The optional keys are left out when absent, never written as null.
void to_json(kelvo::Json& out, const ItemShortcut& shortcut);
// An object of the eight keys (others ignored; the two optional ones may be
// null or missing) or an array of the eight values in order; why not, otherwise.
Expected<ItemShortcut, std::string> read_item_shortcut(const kelvo::Json& value);

// Stores the binding in place of the item's older one (another id) and of
// the row of the same id; both changes or neither.
Expected<void, StorageError> upsert(Connection& connection, const ItemShortcut& shortcut);
// Deleting no row is success.
Expected<void, StorageError> remove(Connection& connection, std::string_view object_id);
// Newest first. A row that cannot be read as its columns' types is left out
// and told to `skipped` with its id; an error while stepping fails the whole.
Expected<std::vector<ItemShortcut>, StorageError> get_all(
    Connection& connection, const std::function<void(const std::string&)>& skipped = {});

}  // namespace kelvo::storage::shortcuts
