// Each extension's key-value data (synchronous) and cache (as tasks). The
// commands act for whatever extension id they are given: the front end's
// extension host checks the sender's permission and passes its own id.

#include "kelvo/base/json.h"

#include "kelvo/base/clock.h"
#include "kelvo/extension_data/commands.h"
#include "kelvo/extension_data/key_value.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::extension_data {

namespace {

using storage::DataStore;

using extension_data::StorageAnswer;

// A stored text, or null for none.
StorageAnswer<kelvo::Json> text_or_null(StorageAnswer<std::optional<std::string>> found) {
  // A failed read stays an error, so a caller can tell it from a key that is not there, which
  // answers null.
  if (!found) return Unexpected(std::move(found).error());
  // The test is on the optional, not on the text: a stored "" answers "", and only a missing entry
  // answers null.
  return *found ? kelvo::Json(**found) : kelvo::Json(nullptr);
}

struct KvSetArgs {
  std::string extension_id;
  std::string key;
  std::string value;
};
KELVO_FIELDS(KvSetArgs, extension_id, key, value);

// Differs from KvSetArgs only by the expiry, which may be left out.
struct CacheSetArgs {
  std::string extension_id;
  std::string key;
  std::string value;
  std::optional<std::uint64_t> expires_at;
};
KELVO_FIELDS(CacheSetArgs, extension_id, key, value, expires_at);

// The store's optional text goes through text_or_null, the same path as ext_cache_get, so both
// reads answer a missing key alike.
StorageAnswer<kelvo::Json> ext_kv_get(const ipc::ExtensionKeyArgs& args, DataStore& store) {
  return text_or_null(extension_data::kv_get(store, args.extension_id, args.key));
}

StorageAnswer<void> ext_kv_set(const KvSetArgs& args, DataStore& store) {
  return extension_data::kv_set(store, args.extension_id, args.key, args.value);
}

// The bool is kv_remove's own answer, passed on unchanged.
StorageAnswer<bool> ext_kv_delete(const ipc::ExtensionKeyArgs& args, DataStore& store) {
  return extension_data::kv_remove(store, args.extension_id, args.key);
}

// Reads all entries in one call and reshapes them for the front end, in the order the store gave
// them.
StorageAnswer<kelvo::Json> ext_kv_get_all(const ipc::ExtensionIdArgs& args, DataStore& store) {
  auto entries = extension_data::kv_get_all(store, args.extension_id);
  if (!entries) return Unexpected(std::move(entries).error());
  // Starting from an explicit array makes an extension with no entries answer [] instead of null.
  // One entry with key "a" and value "1" gives [{"key":"a","value":"1"}].
  kelvo::Json out = kelvo::Json::array();
  for (const auto& entry : *entries) out.push_back({{"key", entry.key}, {"value", entry.value}});
  return out;
}

StorageAnswer<std::uint64_t> ext_kv_clear(const ipc::ExtensionIdArgs& args, DataStore& store) {
  return extension_data::kv_clear(store, args.extension_id);
}

// Unlike ext_kv_get this passes a clock, since a cache entry can carry an expiry that has to be
// compared with the present time.
StorageAnswer<kelvo::Json> ext_cache_get(const ipc::ExtensionKeyArgs& args, DataStore& store) {
  return text_or_null(extension_data::cache_get(store, SystemClock(), args.extension_id, args.key));
}

// Hands expires_at on exactly as received, absent or not; no clock takes part in the write.
StorageAnswer<void> ext_cache_set(const CacheSetArgs& args, DataStore& store) {
  return extension_data::cache_set(store, args.extension_id, args.key, args.value, args.expires_at);
}

StorageAnswer<bool> ext_cache_delete(const ipc::ExtensionKeyArgs& args, DataStore& store) {
  return extension_data::cache_remove(store, args.extension_id, args.key);
}

StorageAnswer<std::uint64_t> ext_cache_clear(const ipc::ExtensionIdArgs& args, DataStore& store) {
  return extension_data::cache_clear(store, args.extension_id);
}

}  // namespace

// The mode differs by group: the key-value commands are Sync, the cache commands Blocking. A new
// command needs its line here to be part of the set, under the name that callers use.
const ipc::CommandSet kExtensionStorageCommands = {
    {"ext_kv_get", ipc::Sync, ipc::bind<&ext_kv_get>},
    {"ext_kv_set", ipc::Sync, ipc::bind<&ext_kv_set>},
    {"ext_kv_delete", ipc::Sync, ipc::bind<&ext_kv_delete>},
    {"ext_kv_get_all", ipc::Sync, ipc::bind<&ext_kv_get_all>},
    {"ext_kv_clear", ipc::Sync, ipc::bind<&ext_kv_clear>},
    {"ext_cache_get", ipc::Blocking, ipc::bind<&ext_cache_get>},
    {"ext_cache_set", ipc::Blocking, ipc::bind<&ext_cache_set>},
    {"ext_cache_delete", ipc::Blocking, ipc::bind<&ext_cache_delete>},
    {"ext_cache_clear", ipc::Blocking, ipc::bind<&ext_cache_clear>},
};

}  // namespace kelvo::extension_data
