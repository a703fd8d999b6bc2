// The snippet commands: one call of the stored snippets each; no events, no
// tombstones, and the expansion monitor's map is the front end's to refresh.

#include "kelvo/base/json.h"

#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/snippets/commands.h"
#include "kelvo/snippets/snippet_records.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::snippets {

namespace {

namespace snippet_store = snippets;
using platform::KeystoreState;
using storage::DataStore;

struct SnippetArgs {
  snippet_store::Snippet snippet;
};
KELVO_FIELDS(SnippetArgs, snippet);

ipc::Answer<void> snippet_upsert(SnippetArgs args, DataStore& data, KeystoreState& keys) {
  return snippet_store::upsert(data, args.snippet, keys.data_key().bytes());
}

ipc::Answer<std::vector<snippet_store::Snippet>> snippet_get_all(DataStore& data,
                                                                 KeystoreState& keys) {
  return snippet_store::get_all(data, keys.data_key().bytes());
}

ipc::Answer<std::vector<snippet_store::Snippet>> snippet_export_for_sync(DataStore& data,
                                                                         KeystoreState& keys) {
  return snippet_store::export_for_sync(data, keys.data_key().bytes());
}

ipc::Answer<void> snippet_remove(ipc::IdArgs args, DataStore& data) {
  return snippet_store::remove(data, args.id);
}

ipc::Answer<bool> snippet_toggle_pin(ipc::IdArgs args, DataStore& data) {
  return snippet_store::toggle_pin(data, args.id);
}

ipc::Answer<bool> snippet_toggle_private(ipc::IdArgs args, DataStore& data) {
  return snippet_store::toggle_private(data, args.id);
}

ipc::Answer<void> snippet_clear_all(DataStore& data) { return snippet_store::clear_all(data); }

}  // namespace

const ipc::CommandSet kSnippetStoreCommands = {
    {"snippet_clear_all", ipc::Sync, ipc::bind<&snippet_clear_all>},
    {"snippet_export_for_sync", ipc::Sync, ipc::bind<&snippet_export_for_sync>},
    {"snippet_get_all", ipc::Sync, ipc::bind<&snippet_get_all>},
    {"snippet_remove", ipc::Sync, ipc::bind<&snippet_remove>},
    {"snippet_toggle_pin", ipc::Sync, ipc::bind<&snippet_toggle_pin>},
    {"snippet_toggle_private", ipc::Sync, ipc::bind<&snippet_toggle_private>},
    {"snippet_upsert", ipc::Sync, ipc::bind<&snippet_upsert>},
};

}  // namespace kelvo::snippets
