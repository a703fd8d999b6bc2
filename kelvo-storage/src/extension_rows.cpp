/*
 * Deletes an extension's rows from whichever of its tables the caller picks. SQLite can't bind a
 * table name as a parameter, so the name is spliced into the SQL from a fixed switch, while the
 * extension id is bound.
 */
#include "kelvo/storage/extension_rows.h"

#include "kelvo/storage/connection.h"

namespace kelvo::storage::extension_rows {

namespace {

// Each table named here must have an extension_id column. Leaving out a default case lets the
// compiler warn when an enumerator has no name.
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
  // A value outside the enum gives an empty name; the DELETE then fails to prepare and comes back
  // as an error.
  return {};
}

StorageError database_error(const SqliteError& error) { return StorageError::sqlite(error); }

}  // namespace

Expected<std::int64_t, StorageError> delete_for_extension(Connection& connection,
                                                          ExtensionTable table,
                                                          const std::string& extension_id) {
  auto statement = connection.prepare("DELETE FROM " + std::string(table_name(table)) +
                                      " WHERE extension_id = ?1");
  if (!statement) return Unexpected(database_error(statement.error()));
  if (auto bound = statement->bind(1, extension_id); !bound) {
    return Unexpected(database_error(bound.error()));
  }
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(stepped.error()));
  // Read straight after the step, before another write on this connection replaces the count. An
  // extension without rows gives 0, not an error.
  return connection.changes();
}

}  // namespace kelvo::storage::extension_rows
