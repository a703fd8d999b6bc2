#include "deep.h"
#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/file_index/file_index.h"
#include "kelvo/file_index/service.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/user_home.h"
#include "kelvo/storage/data_store.h"
#include "search_history_store.h"
#include "snapshot.h"

namespace kelvo::file_index {

Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto store = registry.try_get<storage::DataStore>();
  if (!store) return Unexpected(std::string("the file index needs the main database"));
  const auto home = host::host_state<host::UserHome>(registry, "UserHome")->path;
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_exported_types(*catalogue);
  std::optional<kelvo::Json> settings;
  if (auto opened = host::host_state<host::StorePlugin>(registry, "StorePlugin")
                        ->store(host::kSettingsStoreFile))
    settings = (*opened)->get(host::kSettingsStoreKey);
  auto state = std::make_shared<FileIndexState>(config_from_settings(settings), env.clock);

  auto connection = store->conn();
  if (!connection) return Unexpected(connection.error().message());
  SqliteSearchHistoryStore history(**connection);
  auto selections = history.load_selections();
  auto pins = history.list_pinned();
  state->seed_learning(
      selections ? learned_selections_from_rows(*selections) : std::vector<LearnedSelection>{},
      pins ? pinned_ids_from_rows(*pins) : std::vector<std::uint64_t>{});

  auto watcher = std::make_shared<FileIndexWatcherHandle>(platform::inotify_stream_factory());
  FileIndexControl::Options options;
  options.state = state;
  options.watcher = watcher;
  if (home && !home->empty()) options.home = home->string();
  if (!env.paths.data_dir.empty()) options.snapshot_path = env.paths.data_dir / snapshot::kFileName;
  options.blocking = &env.blocking;
  options.emit_status = [&registry](const IndexStatus& status) {
    event_bridge::bridge_emit(registry, kStatusEvent, status);
  };
  registry.manage(state);
  registry.manage(watcher);
  registry.manage(std::make_shared<FileIndexControl>(std::move(options)));
  registry.manage(std::make_shared<DeepSearch>(std::make_shared<FindProvider>(
      home ? home->string() : "/", env.variable("KELVO_DEEP_SEARCH_FIND", "find"))));
  return {};
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  auto control = registry.try_get<FileIndexControl>();
  auto timers = registry.try_get<host::TimerService>();
  if (!control || !timers) return;
  // The timer only starts the thread: the scan must not hold a timer or pool thread.
  timers->schedule_after(kStartupDelay, [weak = std::weak_ptr(control)] {
    if (auto control = weak.lock()) control->start_startup_thread();
  });
}

}  // namespace kelvo::file_index
