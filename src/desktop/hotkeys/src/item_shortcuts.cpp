/*
 * Stores, removes and lists item hotkey rows, with each call borrowing a connection through
 * with_connection and converting the storage result to an AppError one.
 */
#include "kelvo/hotkeys/item_shortcuts.h"

#include "kelvo/base/log.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::hotkeys {

namespace store = storage::shortcuts;

// Changes only the stored row; the live registration is separate and goes through
// register_item_shortcut.
Expected<void, AppError> upsert_item_shortcut(const storage::DataStore& data,
                                              const ItemShortcut& shortcut) {
  return storage::with_connection(data, [&](storage::Connection& connection) {
    return storage::as_app_error(store::upsert(connection, shortcut));
  });
}

Expected<void, AppError> remove_item_shortcut(const storage::DataStore& data,
                                              std::string_view object_id) {
  return storage::with_connection(data, [&](storage::Connection& connection) {
    return storage::as_app_error(store::remove(connection, object_id));
  });
}

Expected<std::vector<ItemShortcut>, AppError> list_item_shortcuts(const storage::DataStore& data) {
  return storage::with_connection(data, [&](storage::Connection& connection) {
    // The callback receives the id of a row that could not be read, so one bad row costs a warning
    // and not the whole list.
    return storage::as_app_error(store::get_all(connection, [](const std::string& id) {
      kelvo::log_warn("shortcuts", "Skipping unreadable item hotkey row " + id);
    }));
  });
}

}  // namespace kelvo::hotkeys
