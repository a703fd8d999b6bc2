#pragma once
// The user's aliases of search items: the table item_aliases, one alias per
// object id and one object id per alias. Each operation runs on the
// connection it is given; SQLite's failures are Sqlite errors, whose text
// names the violated constraint.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::item_aliases {

struct AliasRow {
  std::string object_id;
  std::string alias;
  std::string item_name;
  std::string item_type;
  std::int64_t created_at = 0;  // ms since the Unix epoch
};

// Every readable row. A row whose columns have other types than the table
// declares is left in the table and told to `skipped` with its object id.
Expected<std::vector<AliasRow>, StorageError> load(
    Connection& connection, const std::function<void(const std::string&)>& skipped);
// Inserts the row or replaces the one of its object id.
Expected<void, StorageError> upsert(Connection& connection, const AliasRow& row);
// The item name stored for the alias, if any row holds it.
std::optional<std::string> holder_name(Connection& connection, const std::string& alias);
// Each answers the number of rows changed.
Expected<std::int64_t, StorageError> remove_alias(Connection& connection, std::string_view alias);
Expected<std::int64_t, StorageError> remove_object(Connection& connection,
                                                   std::string_view object_id);
Expected<std::int64_t, StorageError> move_object(Connection& connection, std::string_view old_id,
                                                 std::string_view new_id);

}  // namespace kelvo::storage::item_aliases
