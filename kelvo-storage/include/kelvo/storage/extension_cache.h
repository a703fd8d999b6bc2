#pragma once
// Each extension's cache: the table extension_cache (see schema.h), text
// values with an optional expiry in whole seconds since the Unix epoch. An
// entry whose expiry lies before the current second is never returned; a read
// removes it, and the start-up prune removes every such entry.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}
namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::extension_cache {

// The number of expired entries removed, of every extension.
Expected<std::uint64_t, StorageError> prune_all_expired(Connection& connection, const Clock& clock);
// An entry that expires in the current second still answers. The removal of
// an expired entry is conditioned on it still being expired, so a value that
// a concurrent set stored in between survives; its failure is ignored.
Expected<std::optional<std::string>, StorageError> get(Connection& connection, const Clock& clock,
                                                       const std::string& extension_id,
                                                       const std::string& key);
// Replaces the whole entry, its expiry included (absent: never expires).
Expected<void, StorageError> set(Connection& connection, const std::string& extension_id,
                                 const std::string& key, const std::string& value,
                                 std::optional<std::uint64_t> expires_at);
Expected<bool, StorageError> remove(Connection& connection, const std::string& extension_id,
                                    const std::string& key);
Expected<std::uint64_t, StorageError> clear(Connection& connection,
                                            const std::string& extension_id);

}  // namespace kelvo::storage::extension_cache
