#pragma once
// Each extension's durable key-value data: the table extension_storage (see
// schema.h). Keys and values are opaque text compared byte for byte; the empty
// string is a valid key and value. Each operation runs one statement on the
// connection it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::extension_kv {

struct KvEntry {
  std::string key;
  std::string value;
  bool operator==(const KvEntry&) const = default;
};

Expected<std::optional<std::string>, StorageError> get(Connection& connection,
                                                       const std::string& extension_id,
                                                       const std::string& key);
// Replaces the whole entry of the key.
Expected<void, StorageError> set(Connection& connection, const std::string& extension_id,
                                 const std::string& key, const std::string& value);
// True when an entry was removed.
Expected<bool, StorageError> remove(Connection& connection, const std::string& extension_id,
                                    const std::string& key);
// The number of entries removed.
Expected<std::uint64_t, StorageError> clear(Connection& connection,
                                            const std::string& extension_id);
// Ordered by the bytes of the key. A row whose key or value is not text is
// left out; a failure while stepping ends the list with what was read.
Expected<std::vector<KvEntry>, StorageError> get_all(Connection& connection,
                                                     const std::string& extension_id);

}  // namespace kelvo::storage::extension_kv
