#pragma once
// Deleting one extension's rows from a per-extension table of the main
// database. The table name comes from the fixed list below, never from input.

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::extension_lifecycle::detail {

enum class ExtensionTable {
  Storage,
  Preferences,
  Cache,
  CommandArgDefaults,
  SearchbarAccessoryState,
  LanAllowedHosts,
  Onboarding,
  OAuthTokens,
  ShellTrustedBinaries,
  Timers,
  State,
};

// The number of rows deleted.
Expected<std::int64_t, storage::StorageError> delete_extension_rows(
    storage::Connection& connection, ExtensionTable table, const std::string& extension_id);

// The remembered argument values of one dynamic command ("dynamic:<id>").
Expected<void, storage::StorageError> clear_dynamic_arg_defaults(storage::Connection& connection,
                                                                 const std::string& extension_id,
                                                                 const std::string& command_id);

}  // namespace kelvo::extension_lifecycle::detail
