/*
 * Builds and runs parameterised DELETE statements that remove one extension's rows through a
 * connection the caller supplies. Both entry points follow the same path: prepare, bind the ids,
 * step once, and stop at the first failure. SQLite errors are wrapped as StorageError on the way
 * out, so callers handle a single error type. Neither function opens a transaction, so grouping
 * several deletes is up to the caller.
 */
#include "extension_rows.h"

#include "kelvo/storage/connection.h"

namespace kelvo::extension_lifecycle::detail {

namespace {

// The switch has no default, which lets a compiler warn when an enumerator is added without a name
// here. A value outside the enumeration falls through to an empty name, leaving the DELETE without
// a table.
std::string_view table_name(ExtensionTable table) {
  switch (table) {
    case ExtensionTable::Storage:
      return "extension_storage";
    case ExtensionTable::Preferences:
      return "extension_preferences";
    case ExtensionTable::Cache:
      return "extension_cache";
    case ExtensionTable::CommandArgDefaults:
      return "command_arg_defaults";
    case ExtensionTable::SearchbarAccessoryState:
      return "searchbar_accessory_state";
    case ExtensionTable::LanAllowedHosts:
      return "lan_allowed_hosts";
    case ExtensionTable::Onboarding:
      return "extension_onboarding";
    case ExtensionTable::OAuthTokens:
      return "oauth_tokens";
    case ExtensionTable::ShellTrustedBinaries:
      return "shell_trusted_binaries";
    case ExtensionTable::Timers:
      return "extension_timers";
    case ExtensionTable::State:
      return "extension_state";
  }
  return {};
}

storage::StorageError database_error(const storage::SqliteError& error) {
  return storage::StorageError::sqlite(error);
}

}  // namespace

Expected<std::int64_t, storage::StorageError> delete_extension_rows(
    storage::Connection& connection, ExtensionTable table, const std::string& extension_id) {
  // SQL cannot bind a table name as a parameter, so it is joined into the text, while the id is
  // bound as ?1 and its quotes or other characters never become SQL.
  auto statement = connection.prepare("DELETE FROM " + std::string(table_name(table)) +
                                      " WHERE extension_id = ?1");
  if (!statement) return Unexpected(database_error(statement.error()));
  if (auto bound = statement->bind(1, extension_id); !bound) {
    return Unexpected(database_error(bound.error()));
  }
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(stepped.error()));
  // The count belongs to the latest change on this connection, so it has to be read before another
  // statement runs there. An id with no rows gives 0, not an error.
  return connection.changes();
}

Expected<void, storage::StorageError> clear_dynamic_arg_defaults(storage::Connection& connection,
                                                                 const std::string& extension_id,
                                                                 const std::string& command_id) {
  auto statement = connection.prepare(
      "DELETE FROM command_arg_defaults WHERE extension_id = ?1 AND command_id = ?2");
  if (!statement) return Unexpected(database_error(statement.error()));
  // Command id "open" becomes the key "dynamic:open", so a row stored under plain "open" is left
  // alone.
  const std::string key = "dynamic:" + command_id;
  if (auto bound = statement->bind(1, extension_id); !bound) {
    return Unexpected(database_error(bound.error()));
  }
  if (auto bound = statement->bind(2, key); !bound)
    return Unexpected(database_error(bound.error()));
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(stepped.error()));
  return {};
}

}  // namespace kelvo::extension_lifecycle::detail
