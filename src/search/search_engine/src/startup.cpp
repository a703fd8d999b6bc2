#include <system_error>

#include "app_location.h"
#include "item_table.h"
#include "kelvo/base/log.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/search/indexed_ids.h"
#include "kelvo/search_engine/disabled_applications.h"
#include "kelvo/search_engine/merged_search.h"
#include "kelvo/search_engine/search_engine.h"
#include "legacy_import.h"
#include "log_source.h"

namespace kelvo::search_engine {

namespace {}

Expected<std::shared_ptr<SearchState>, std::string> initialize_search_state(
    const std::filesystem::path& data_dir, const storage::DataStore& store) {
  if (data_dir.empty()) return Unexpected(std::string("Failed to get app data dir"));
  std::error_code created;
  std::filesystem::create_directories(data_dir, created);
  if (created) return Unexpected(created.message());
  auto connection = store.conn();
  if (!connection) return Unexpected(connection.error().message());

  if (auto imported = migrate_legacy_search_index_db(data_dir, **connection); !imported) {
    log_error(kLogSource, "Legacy search_index.db migration failed; continuing startup: " +
                              imported.error().message());
  }
  if (auto imported = migrate_legacy_search_data_json(data_dir, **connection); !imported) {
    log_error(kLogSource, "Legacy search_data.json migration failed; continuing startup: " +
                              imported.error().message());
  }
  auto items = load_items_from_db(**connection);
  if (!items) return Unexpected(items.error().message());
  auto favorites = load_favorites_from_db(**connection);
  if (!favorites) return Unexpected(favorites.error().message());
  log_info(kLogSource, "Loaded " + std::to_string(items->size()) + " items from database.");
  return std::make_shared<SearchState>(store, std::move(*items), std::move(*favorites),
                                       data_dir / "icon_cache");
}

namespace {

class StateIds final : public search::IndexedIds {
 public:
  explicit StateIds(std::shared_ptr<const SearchState> state) : state_(std::move(state)) {}

  std::optional<std::set<std::string>> ids() const override {
    auto ids = state_->all_ids();
    if (!ids) return std::nullopt;
    return std::move(*ids);
  }

 private:
  std::shared_ptr<const SearchState> state_;
};

}  // namespace

Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto store = registry.try_get<storage::DataStore>();
  if (!store) return Unexpected(std::string("the launcher's index needs the main database"));
  auto state = initialize_search_state(env.paths.data_dir, *store);
  if (!state) return Unexpected(std::move(state).error());
  registry.manage(std::shared_ptr<search::IndexedIds>(std::make_shared<StateIds>(*state)));
  registry.manage(std::move(*state));
  auto settings =
      host::host_state<host::StorePlugin>(registry, "StorePlugin")->store(host::kSettingsStoreFile);
  registry.manage(std::make_shared<DisabledApplications>(settings ? *settings : nullptr));
  std::optional<std::filesystem::path> home = home_folder();
  if (const std::string variable = env.variable("HOME"); !variable.empty()) home = variable;
  LauncherSearch::Options options;
  options.clock = env.clock;
  options.blocking = &env.blocking;
  options.home = std::move(home);
  registry.manage(std::make_shared<LauncherSearch>(std::move(options)));
  return {};
}

}  // namespace kelvo::search_engine
