/*
 * Keeps default argument values for commands in SQLite, one row per extension and command key,
 * with the values held as a JSON object of strings. An empty map and a missing row mean the same:
 * reading an absent row gives an empty map, and storing an empty map deletes the row. There is no
 * state here beyond the caller's connection. Operations on one key hand failures back as
 * StorageError, while the bulk clear collects them per id.
 */
#include "kelvo/storage/command_arg_defaults.h"

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"

#include "extension_data/statements.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::command_arg_defaults {

using extension_data::execute;
using extension_data::prepare_bound;

namespace {
constexpr std::string_view kDeleteRow =
    "DELETE FROM command_arg_defaults WHERE extension_id = ?1 AND command_id = ?2";

// All or nothing: text that is not an object, or an object with one non-string value, gives an
// empty map. {"a":"x","b":3} yields no values at all, not just a.
ArgumentValues read_values(const std::string& text) {
  const auto parsed = kelvo::parse_json_or_discarded(text);
  if (!parsed.is_object()) return {};
  ArgumentValues values;
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return {};
    values.emplace(name, value.get<std::string>());
  }
  return values;
}
}  // namespace

// The prefix sets dynamic ids apart in the command_id column: "sync" is stored as "dynamic:sync".
// get and set use their key as given, so a caller applies this first for a dynamic command.
std::string dynamic_command_id_key(std::string_view command_id) {
  return "dynamic:" + std::string(command_id);
}

Expected<ArgumentValues, StorageError> get(Connection& connection, const std::string& extension_id,
                                           const std::string& command_key) {
  constexpr std::string_view kFailure = "Failed to get command arg defaults: ";
  auto statement = prepare_bound(
      connection,
      "SELECT values_json FROM command_arg_defaults WHERE extension_id = ?1 AND command_id = ?2",
      {extension_id, command_key}, kFailure);
  if (!statement) return Unexpected(std::move(statement).error());
  auto row = statement->step();
  // step reports a raw SQLite error, so the prefix that prepare_bound was already given is added
  // here.
  if (!row) return Unexpected(database_error(kFailure, row.error()));
  if (!*row) return ArgumentValues();
  return read_values(statement->column_text(0));
}

Expected<void, StorageError> set(Connection& connection, const Clock& clock,
                                 const std::string& extension_id, const std::string& command_key,
                                 const ArgumentValues& values) {
  if (values.empty()) {
    auto removed = execute(connection, kDeleteRow, {extension_id, command_key},
                           "Failed to clear command arg defaults: ");
    if (!removed) return Unexpected(std::move(removed).error());
    return {};
  }
  std::string encoded;
  // The encoder reports failure by throwing; that becomes an error value here, before the row is
  // touched.
  try {
    encoded = kelvo::Json(values).dump();
  } catch (const kelvo::Json::exception& e) {
    return Unexpected(
        StorageError::database(std::string("Failed to encode command arg defaults: ") + e.what()));
  }
  // The upsert needs a unique constraint on (extension_id, command_id). It replaces the whole map
  // and merges nothing: with a and b stored, setting only a drops b.
  auto written =
      execute(connection,
              "INSERT INTO command_arg_defaults "
              "(extension_id, command_id, values_json, updated_at) "
              "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(extension_id, command_id) DO UPDATE "
              "SET values_json = excluded.values_json, updated_at = excluded.updated_at",
              {extension_id, command_key, encoded, extension_data::millis_since_epoch(clock)},
              "Failed to set command arg defaults: ");
  if (!written) return Unexpected(std::move(written).error());
  return {};
}

// Matches on the extension alone, so rows under "dynamic:" keys go too.
Expected<std::uint64_t, StorageError> clear_for_extension(Connection& connection,
                                                          const std::string& extension_id) {
  auto removed = execute(connection, "DELETE FROM command_arg_defaults WHERE extension_id = ?1",
                         {extension_id}, "Failed to clear command arg defaults: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return static_cast<std::uint64_t>(*removed);
}

// Takes the bare id and adds the prefix itself; passing "dynamic:sync" would look for
// "dynamic:dynamic:sync".
Expected<void, StorageError> clear_for_dynamic_id(Connection& connection,
                                                  const std::string& extension_id,
                                                  const std::string& dynamic_command_id) {
  auto removed =
      execute(connection, kDeleteRow, {extension_id, dynamic_command_id_key(dynamic_command_id)},
              "Failed to clear dynamic command arg defaults for " + dynamic_command_id + ": ");
  if (!removed) return Unexpected(std::move(removed).error());
  return {};
}

// A failed delete is recorded and the loop goes on. BEGIN also fails when a transaction is already
// open; the deletes then join that one, and COMMIT is skipped so its owner can end it. If
// commit_failed is set, the deletes missing from failed did not last either, so check it first.
DynamicIdsCleared clear_for_dynamic_ids(Connection& connection, const std::string& extension_id,
                                        const std::vector<std::string>& dynamic_command_ids) {
  DynamicIdsCleared result;
  // Without the transaction each delete commits on its own, which is slower but as complete.
  const bool batched = connection.execute_batch("BEGIN").has_value();
  for (const auto& id : dynamic_command_ids) {
    if (auto cleared = clear_for_dynamic_id(connection, extension_id, id); !cleared)
      result.failed.emplace_back(id, std::move(cleared).error());
  }
  if (batched && !connection.execute_batch("COMMIT")) {
    // A COMMIT refused as busy leaves the transaction open, and a later BEGIN on this connection
    // would then fail.
    static_cast<void>(connection.execute_batch("ROLLBACK"));
    result.commit_failed = true;
  }
  return result;
}

}  // namespace kelvo::storage::command_arg_defaults
