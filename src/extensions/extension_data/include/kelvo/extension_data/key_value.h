#pragma once
// Each extension's key-value data and its cache. Errors stay storage errors,
// which is what these commands answer with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/extension_kv.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::extension_data {

using storage::StorageError;
using storage::extension_kv::KvEntry;

template <class T>
using StorageAnswer = Expected<T, StorageError>;

StorageAnswer<std::optional<std::string>> kv_get(const storage::DataStore& store,
                                                 const std::string& extension_id,
                                                 const std::string& key);
StorageAnswer<void> kv_set(const storage::DataStore& store, const std::string& extension_id,
                           const std::string& key, const std::string& value);
// True when an entry was removed.
StorageAnswer<bool> kv_remove(const storage::DataStore& store, const std::string& extension_id,
                              const std::string& key);
// Ordered by the bytes of the key.
StorageAnswer<std::vector<KvEntry>> kv_get_all(const storage::DataStore& store,
                                               const std::string& extension_id);
// The number of entries removed.
StorageAnswer<std::uint64_t> kv_clear(const storage::DataStore& store,
                                      const std::string& extension_id);

// An expired entry reads as absent.
StorageAnswer<std::optional<std::string>> cache_get(const storage::DataStore& store,
                                                    const Clock& clock,
                                                    const std::string& extension_id,
                                                    const std::string& key);
// Absent `expires_at`: never expires.
StorageAnswer<void> cache_set(const storage::DataStore& store, const std::string& extension_id,
                              const std::string& key, const std::string& value,
                              std::optional<std::uint64_t> expires_at);
StorageAnswer<bool> cache_remove(const storage::DataStore& store, const std::string& extension_id,
                                 const std::string& key);
StorageAnswer<std::uint64_t> cache_clear(const storage::DataStore& store,
                                         const std::string& extension_id);

}  // namespace kelvo::extension_data
