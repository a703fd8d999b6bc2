#pragma once
// The values users chose for extension preferences: the table
// extension_preferences (see schema.h), one row per extension, command scope
// ("" or absent = the extension as a whole) and name. The core never parses a
// value. Secret values are stored field-encrypted under the data key and never
// exported; once a row is encrypted, every later write of it is encrypted too,
// so a secret never falls back to plain text on disk.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}
namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::extension_preferences {

using crypto::cipher::DataKeyView;

struct PreferenceRow {
  std::string extension_id;
  std::optional<std::string> command_id;  // absent: extension level
  std::string key;
  std::string value;
  bool is_encrypted = false;
  std::int64_t updated_at = 0;  // ms since the epoch
  bool operator==(const PreferenceRow&) const = default;
};

struct ImportCounts {
  std::uint64_t items_added = 0;
  std::uint64_t items_updated = 0;
  std::uint64_t items_skipped = 0;
  bool operator==(const ImportCounts&) const = default;
};

// Encrypts when `encrypt` is set or the stored row already is encrypted.
Expected<void, StorageError> set(Connection& connection, const Clock& clock,
                                 const std::string& extension_id,
                                 const std::optional<std::string>& command_id,
                                 const std::string& key, const std::string& value, bool encrypt,
                                 DataKeyView data_key);
// (value, was encrypted); a stored value that does not decrypt reads as absent.
Expected<std::optional<std::pair<std::string, bool>>, StorageError> get(
    Connection& connection, const std::string& extension_id,
    const std::optional<std::string>& command_id, const std::string& key, DataKeyView data_key);
// Encrypted values decrypted; rows that do not decrypt or read are left out.
Expected<std::vector<PreferenceRow>, StorageError> get_all_for_extension(
    Connection& connection, const std::string& extension_id, DataKeyView data_key);
// The plain rows of every extension, as stored.
Expected<std::vector<PreferenceRow>, StorageError> export_all(Connection& connection);
// Encrypted rows of the document are skipped. An existing row is updated with
// `merge` false and kept with `merge` true. All of it or nothing is written.
Expected<ImportCounts, StorageError> import_all(Connection& connection, const Clock& clock,
                                                const std::vector<PreferenceRow>& rows, bool merge,
                                                DataKeyView data_key);
Expected<std::uint64_t, StorageError> clear(Connection& connection,
                                            const std::string& extension_id);

}  // namespace kelvo::storage::extension_preferences
