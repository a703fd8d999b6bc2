#pragma once
// Which programs each extension may run: the table shell_trusted_binaries,
// keyed on (extension id, executable path) compared byte for byte. Each
// operation runs one statement on the connection it is given; init_table is
// declared with the schema (schema.h).

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::shell {

struct TrustedBinary {
  std::string binary_path;
  std::int64_t trusted_at = 0;  // ms since the epoch
};

using StorageResult = Expected<void, StorageError>;

Expected<bool, StorageError> is_trusted(Connection& connection, const std::string& extension_id,
                                        const std::string& binary_path);
// Replaces an earlier grant of the pair, so trusted_at is the latest grant.
StorageResult grant_trust(Connection& connection, const Clock& clock,
                          const std::string& extension_id, const std::string& binary_path);
// Newest grant first.
Expected<std::vector<TrustedBinary>, StorageError> list_trusted(Connection& connection,
                                                                const std::string& extension_id);
StorageResult revoke_trust(Connection& connection, const std::string& extension_id,
                           const std::string& binary_path);
StorageResult cleanup_extension(Connection& connection, const std::string& extension_id);

}  // namespace kelvo::storage::shell
