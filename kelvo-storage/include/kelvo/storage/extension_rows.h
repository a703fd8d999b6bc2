#pragma once
// Deleting one extension's rows from a per-extension table of the main
// database. The table name comes from the fixed list below, never from input.

#include <cstdint>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::extension_rows {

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
Expected<std::int64_t, StorageError> delete_for_extension(Connection& connection,
                                                          ExtensionTable table,
                                                          const std::string& extension_id);

}  // namespace kelvo::storage::extension_rows
