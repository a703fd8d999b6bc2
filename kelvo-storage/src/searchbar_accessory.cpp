/*
 * Keeps one text value per extension and command in searchbar_accessory_state, to be read,
 * overwritten, or deleted for a whole extension. Each call is a single SQL statement on the
 * caller's connection with its values bound as parameters, and the calls share no state beyond
 * that table. A failure comes back as a StorageError that carries the text of what was being
 * attempted.
 */
#include "kelvo/storage/searchbar_accessory.h"

#include "extension_data/statements.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::searchbar_accessory {

using extension_data::execute;
using extension_data::prepare_bound;

// A pair with no row gives an empty optional, which counts as success; an error means that
// preparing, binding or stepping failed.
Expected<std::optional<std::string>, StorageError> get(Connection& connection,
                                                       const std::string& extension_id,
                                                       const std::string& command_id) {
  constexpr std::string_view kFailure = "Failed to get searchbar accessory value: ";
  auto statement = prepare_bound(
      connection,
      "SELECT value FROM searchbar_accessory_state WHERE extension_id = ?1 AND command_id = ?2",
      {extension_id, command_id}, kFailure);
  if (!statement) return Unexpected(std::move(statement).error());
  auto row = statement->step();
  if (!row) return Unexpected(database_error(kFailure, row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

// ON CONFLICT needs a unique key over extension_id and command_id. A second set for the same pair
// then updates value and updated_at in the existing row instead of adding another.
Expected<void, StorageError> set(Connection& connection, const Clock& clock,
                                 const std::string& extension_id, const std::string& command_id,
                                 const std::string& value) {
  auto written =
      execute(connection,
              "INSERT INTO searchbar_accessory_state (extension_id, command_id, value, updated_at) "
              "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(extension_id, command_id) DO UPDATE SET "
              "value = excluded.value, updated_at = excluded.updated_at",
              {extension_id, command_id, value, extension_data::millis_since_epoch(clock)},
              "Failed to set searchbar accessory value: ");
  if (!written) return Unexpected(std::move(written).error());
  return {};
}

// Matches on the extension alone, so the values of all its commands go in one statement.
Expected<std::uint64_t, StorageError> clear_for_extension(Connection& connection,
                                                          const std::string& extension_id) {
  auto removed =
      execute(connection, "DELETE FROM searchbar_accessory_state WHERE extension_id = ?1",
              {extension_id}, "Failed to clear searchbar accessory state: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return static_cast<std::uint64_t>(*removed);
}

}  // namespace kelvo::storage::searchbar_accessory
