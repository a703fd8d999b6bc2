#pragma once
// The shared state of extensions, table extension_state (see schema.h, whose
// init_table creates it): one compact JSON value per (extension, key).
// Every failure is the Database variant with a message naming the step.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/schema.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::extension_state {

struct StateEntry {
  std::string key;
  kelvo::Json value;
  std::int64_t updated_at = 0;  // ms since the Unix epoch
};
KELVO_FIELDS(StateEntry, key, value, updated_at);
// {"key", "value", "updatedAt"}
void to_json(kelvo::Json& out, const StateEntry& entry);

// None when the key has no row; a stored null is a present null.
Expected<std::optional<kelvo::Json>, StorageError> get(Connection& connection,
                                                       std::string_view extension_id,
                                                       std::string_view key);
// Replaces the row of the same extension and key.
Expected<void, StorageError> set(Connection& connection, std::string_view extension_id,
                                 std::string_view key, const kelvo::Json& value,
                                 std::int64_t updated_at);
// The number of rows deleted.
Expected<std::size_t, StorageError> clear(Connection& connection, std::string_view extension_id);
// In the database's order; one corrupt row fails the whole listing.
Expected<std::vector<StateEntry>, StorageError> get_all(Connection& connection,
                                                        std::string_view extension_id);

}  // namespace kelvo::storage::extension_state
