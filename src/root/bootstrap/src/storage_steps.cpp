// The data steps:
//   9  init_storage  the key store and the local data key, the main database
//                    (opened and migrated), the extension cache's expired
//                    rows pruned, then the plaintext AI keys that older
//                    versions left in the settings file moved into the
//                    credential store (a failure is logged; start-up goes
//                    on, and the next start tries again).
//   10 init_search   the launcher's item index: legacy imports, then the load.
//   12 init_fts      the in-memory full-text indexes of notes and clipboard
//                    history and the note tools over the notes index. Each index
//                    is filled with start_in_background, so a rebuild never
//                    delays the launcher and one that fails is logged and
//                    reported failed instead of looking busy for ever.

#include <system_error>

#include "kelvo/ai/credential_migration.h"
#include "kelvo/bootstrap/areas.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/bootstrap/startup_report.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/notes/notes.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/extension_cache.h"
#include "required_state.h"

namespace kelvo::bootstrap {

kelvo::Expected<storage::DataStore, std::string> init_storage(StartupHost& host) {
  const auto& data_dir = host.paths.data_dir;
  std::error_code created;
  std::filesystem::create_directories(data_dir, created);
  if (created) return kelvo::Unexpected(created.message());

  auto key = host.key_store->load_or_create();
  if (!key) return kelvo::Unexpected(key.error().message());
  const bool os_backed = host.key_store->is_os_backed();
  kelvo::log_info(kBootstrapLogSource, std::string("[crypto] keystore initialised — os-backed: ") +
                                           (os_backed ? "true" : "false"));
  auto keys = std::make_shared<platform::KeystoreState>(std::move(*key), os_backed);
  host.state.manage(keys);
  host.state.manage(host.key_store);

  auto store = storage::DataStore::initialize(data_dir);
  if (!store) {
    kelvo::log_error(kBootstrapLogSource, "[bootstrap::storage] cannot open the main database: " +
                                              store.error().message());
    return kelvo::Unexpected(store.error().message());
  }
  host.state.manage(std::make_shared<storage::DataStore>(*store));
  if (auto connection = store->conn())
    static_cast<void>(storage::extension_cache::prune_all_expired(**connection, *host.env.clock));
  if (auto migrated = ai::migrate_settings_dat(host.stores, *store, keys->data_key().bytes());
      !migrated)
    kelvo::log_error(kBootstrapLogSource,
                     "[ai::migration] Failed to migrate credentials from settings.dat: " +
                         migrated.error().message());
  return std::move(*store);
}

StepResult init_search(StartupHost& host, const storage::DataStore&) {
  return install_areas(AreaStep::Search, host.state, host.env);
}

StepResult init_fts(StartupHost& host, const storage::DataStore& store) {
  if (auto report = host.state.try_get<StartupReport>())
    start_in_background(host.runtime, report, "clipboard_fts",
                        clipboard::fts_fill_work(host.state, store));
  if (auto installed = install_areas(AreaStep::Fts, host.state, host.env); !installed)
    return installed;
  if (auto report = host.state.try_get<StartupReport>())
    start_in_background(host.runtime, report, "notes_fts", notes::fts_fill_work(host.state, store));
  return {};
}

}  // namespace kelvo::bootstrap
