#pragma once
// The launcher's item index as stored: the tables search_items (one row per
// item, the item's JSON text in `data`) and search_favorites (one object id
// a row), in the main database and in the index file older versions kept
// beside it. Each operation runs on the connection it is given.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::search_index {

struct ItemRow {
  std::string id;
  std::string category;
  std::string data;
};

struct FavoriteRow {
  std::string object_id;
  std::string type;  // typeof(object_id): "text" unless the row was written by hand
};

// Where a read failed: preparing its statement, its first step (the query
// itself), or a later row after some were read.
enum class ReadStage { Prepare, Query, Row };
struct ReadError {
  ReadStage stage;
  SqliteError error;
};

// Gives `visit` each item's data in table order, null for a NULL; a false
// answer ends the read.
Expected<void, ReadError> read_item_data(Connection& connection,
                                         const std::function<bool(const std::string* data)>& visit);
Expected<void, ReadError> read_favorites(Connection& connection,
                                         const std::function<void(const FavoriteRow&)>& visit);
// The number of item rows; SQLite's failure as a Sqlite error.
Expected<std::int64_t, StorageError> item_count(Connection& connection);

// Replaces every item row with `rows` in one transaction; on failure the
// table keeps its previous rows. The error's text names the failed stage,
// e.g. "Failed to clear table: …" or "Failed to insert item {id}: …".
Expected<void, StorageError> replace_items(Connection& connection,
                                           const std::vector<ItemRow>& rows);

// Adds the object id's row (an existing one stays) or removes it;
// "Failed to update favorite: …".
Expected<void, StorageError> set_favorite(Connection& connection, std::string_view object_id,
                                          bool favorite);
// "Failed to reset favorites: …".
Expected<void, StorageError> clear_favorites(Connection& connection);

// For the index file of older versions. SQLite's failures are Sqlite errors.
//
// Whether the database has the table.
Expected<bool, StorageError> has_table(Connection& connection, std::string_view table);
// Adds the items and favourites whose ids are new (stored rows win), each
// looked up after its insert, in one transaction: all or none. A row not
// found after its insert is a Database error, "Legacy item import
// verification failed" or "Legacy favorite import verification failed".
Expected<void, StorageError> add_new_rows(Connection& connection, const std::vector<ItemRow>& items,
                                          const std::vector<std::string>& favorites);
// Writes a copy of the whole database to the file (VACUUM INTO).
Expected<void, StorageError> copy_into(Connection& connection, std::string_view file);

}  // namespace kelvo::storage::search_index
