/*
 * Forwards key-value and cache operations to their storage modules, each as one call on a
 * connection obtained through with_connection. The extension id goes along with every call and
 * scopes it to that extension's entries. Errors remain StorageErrors, so callers see the storage
 * layer's own failure. Separate calls share no connection scope here, so a read followed by a
 * write is two independent steps.
 */
#include "kelvo/extension_data/key_value.h"

#include "kelvo/storage/extension_cache.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::extension_data {

namespace kv = storage::extension_kv;
namespace cache = storage::extension_cache;
using storage::Connection;
using storage::DataStore;
using storage::with_connection;

// A missing key is a successful answer holding no value; only a storage failure is an error.
StorageAnswer<std::optional<std::string>> kv_get(const DataStore& store,
                                                 const std::string& extension_id,
                                                 const std::string& key) {
  return with_connection(store, [&](Connection& c) { return kv::get(c, extension_id, key); });
}

StorageAnswer<void> kv_set(const DataStore& store, const std::string& extension_id,
                           const std::string& key, const std::string& value) {
  return with_connection(store,
                         [&](Connection& c) { return kv::set(c, extension_id, key, value); });
}

// False means there was no such entry, which is not an error.
StorageAnswer<bool> kv_remove(const DataStore& store, const std::string& extension_id,
                              const std::string& key) {
  return with_connection(store, [&](Connection& c) { return kv::remove(c, extension_id, key); });
}

StorageAnswer<std::vector<KvEntry>> kv_get_all(const DataStore& store,
                                               const std::string& extension_id) {
  return with_connection(store, [&](Connection& c) { return kv::get_all(c, extension_id); });
}

// Goes to the key-value module only; cached entries are cleared separately by cache_clear.
StorageAnswer<std::uint64_t> kv_clear(const DataStore& store, const std::string& extension_id) {
  return with_connection(store, [&](Connection& c) { return kv::clear(c, extension_id); });
}

// The clock is needed on reads because expiry is judged here, at the time of the lookup.
StorageAnswer<std::optional<std::string>> cache_get(const DataStore& store, const Clock& clock,
                                                    const std::string& extension_id,
                                                    const std::string& key) {
  return with_connection(store,
                         [&](Connection& c) { return cache::get(c, clock, extension_id, key); });
}

// Takes no clock: `expires_at` is a point in time, not a duration, and is passed on as given. A
// caller with a lifetime in hand must add it to the current time first.
StorageAnswer<void> cache_set(const DataStore& store, const std::string& extension_id,
                              const std::string& key, const std::string& value,
                              std::optional<std::uint64_t> expires_at) {
  return with_connection(
      store, [&](Connection& c) { return cache::set(c, extension_id, key, value, expires_at); });
}

StorageAnswer<bool> cache_remove(const DataStore& store, const std::string& extension_id,
                                 const std::string& key) {
  return with_connection(store, [&](Connection& c) { return cache::remove(c, extension_id, key); });
}

StorageAnswer<std::uint64_t> cache_clear(const DataStore& store, const std::string& extension_id) {
  return with_connection(store, [&](Connection& c) { return cache::clear(c, extension_id); });
}

}  // namespace kelvo::extension_data
