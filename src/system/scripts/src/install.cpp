/*
 * Connects the script services to the application's shared registry. install() registers the
 * directory watcher and the inline scheduler, and gives the scheduler callbacks that send ticks,
 * report visibility and approve each script before it runs. start() then loads the registered
 * directories from the database and hands them to the watcher, so it must come after install().
 * The callbacks look up the state they need when called, not when installed.
 */
#include "kelvo/base/json.h"

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/event_bridge/system_event_hub.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/scripts/scripts.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/script_directories.h"

namespace kelvo::scripts {

namespace {

// Inline runs only for registered scripts: the path must resolve to a file
// directly in a registered directory, and the id must be that path's.
Expected<std::string, std::string> check_registered(const host::ManagedState& registry,
                                                    const std::string& path,
                                                    const std::string& dynamic_id) {
  // The directories are read anew on every call, and the scheduler asks before each run, so a
  // directory taken off the list stops its scripts at their next run.
  auto store = registry.try_get<storage::DataStore>();
  if (!store) return Unexpected(std::string("inline script refused: no database"));
  auto connection = store->conn();
  if (!connection) return Unexpected("inline script refused: " + connection.error().message());
  auto directories = storage::script_directories::list(**connection);
  if (!directories) return Unexpected("inline script refused: " + directories.error().message());
  auto resolved = registered_script_path(path, *directories);
  if (!resolved)
    return Unexpected(std::string("inline script refused: not a script of a watched directory"));
  // The id is derived from the resolved path, so a request that names a script through a link must
  // carry the id of the link's target.
  if (dynamic_id != scripts::dynamic_id(*resolved))
    return Unexpected(std::string("inline script refused: its id does not match its path"));
  return *resolved;
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  // The callbacks below keep this plain pointer, so the registry must stay at its address and
  // outlive the services that hold them.
  const host::ManagedState* app = &registry;
  auto timers = registry.try_get<host::TimerService>();
  registry.manage(std::make_shared<ScriptsWatcher>(
      platform::inotify_stream_factory(), timers,
      [app] { event_bridge::bridge_emit(*app, kChangedEvent, kelvo::Json(nullptr)); }));
  InlineEnvironment inline_env;
  inline_env.timers = timers;
  inline_env.reactor = std::make_shared<platform::ProcessReactor>();
  inline_env.emit_tick = [app](const InlineTick& tick) {
    event_bridge::bridge_emit(*app, kInlineTickEvent, kelvo::Json(tick));
  };
  inline_env.launcher_visible = [app] {
    auto state = app->try_get<app_state::AppState>();
    // Without application state the launcher counts as visible, so runs are not deferred.
    return !state || state->launcher_visible.load();
  };
  inline_env.check_registered = [app](const std::string& path, const std::string& id) {
    return check_registered(*app, path, id);
  };
  auto scheduler = std::make_shared<InlineScheduler>(std::move(inline_env));
  // Every operation that shows the launcher announces it on the hub after setting the visible flag.
  if (auto hub = registry.try_get<event_bridge::SystemEventHub>())
    hub->observe(
        [weak = std::weak_ptr<InlineScheduler>(scheduler)](const event_bridge::SystemEvent& event) {
          if (event.type != event_bridge::SystemEventKind::LauncherRevealed) return;
          // The observer holds the scheduler weakly, so the hub does not keep it alive. A reveal
          // starts the runs that came due while the launcher was hidden.
          if (auto target = weak.lock()) target->reveal();
        });
  registry.manage(scheduler);
}

// The first failure is returned as text and the watcher is then not given any directories.
Expected<void, std::string> start(host::ManagedState& registry, const host::InstallEnv&) {
  auto watcher = registry.try_get<ScriptsWatcher>();
  if (!watcher) return Unexpected(std::string("the scripts watcher is not installed"));
  auto store = registry.try_get<storage::DataStore>();
  if (!store) return Unexpected(std::string("the scripts watcher needs the main database"));
  auto connection = store->conn();
  if (!connection) return Unexpected(connection.error().message());
  auto directories = storage::script_directories::list(**connection);
  if (!directories) return Unexpected(directories.error().message());
  if (auto watching = watcher->set_directories(std::move(*directories)); !watching)
    return Unexpected(watching.error().message());
  return {};
}

}  // namespace kelvo::scripts
