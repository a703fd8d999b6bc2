#pragma once
// Which programs each extension may run: the table shell_trusted_binaries,
// keyed on (extension id, executable path) compared byte for byte. Each
// operation runs one statement on the connection it is given.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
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

namespace kelvo::shell {

struct TrustedBinary {
  std::string binary_path;
  std::int64_t trusted_at = 0;  // ms since the epoch
};
void to_json(nlohmann::json& out, const TrustedBinary& binary);

using StorageResult = Expected<void, storage::StorageError>;

Expected<bool, storage::StorageError> is_trusted(storage::Connection& connection,
                                                 const std::string& extension_id,
                                                 const std::string& binary_path);
// Replaces an earlier grant of the pair, so trusted_at is the latest grant.
StorageResult grant_trust(storage::Connection& connection, const Clock& clock,
                          const std::string& extension_id, const std::string& binary_path);
// Newest grant first.
Expected<std::vector<TrustedBinary>, storage::StorageError> list_trusted(
    storage::Connection& connection, const std::string& extension_id);
StorageResult revoke_trust(storage::Connection& connection, const std::string& extension_id,
                           const std::string& binary_path);
StorageResult cleanup_extension(storage::Connection& connection, const std::string& extension_id);

}  // namespace kelvo::shell
