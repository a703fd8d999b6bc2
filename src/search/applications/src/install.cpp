/*
 * Builds the application services from the host's environment and hands them to the registry.
 * `install` derives one ScanEnvironment that feeds the trash, the uninstaller and the application
 * service. `start` looks that service up again, together with the search state and the event hub,
 * and sets a ticking IndexWatcher over them. It therefore has to run after `install`: when a
 * required part is not found it logs a warning and leaves the index unwatched.
 */
#include "index_watcher.h"
#include "kelvo/aliases/alias_state.h"
#include "kelvo/applications/applications.h"
#include "kelvo/applications/uninstall.h"
#include "kelvo/base/log.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/icon_theme.h"
#include "kelvo/platform/trash.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::applications {
namespace fs = std::filesystem;

namespace {

UninstallEnvironment uninstall_environment(const ScanEnvironment& scan,
                                           const host::InstallEnv& env) {
  UninstallEnvironment out;
  if (!scan.home.empty()) out.home = scan.home;
  // An empty XDG variable falls back to a folder below home: with home /home/u, the cache becomes
  // /home/u/.cache. Without a home the result is an empty path, not a relative ".cache".
  const auto beside_home = [&](const char* variable, const char* below) {
    const auto value = env.variable(variable);
    if (!value.empty()) return fs::path(value);
    return scan.home.empty() ? fs::path() : scan.home / below;
  };
  out.data_home = scan.data_home;
  out.cache_home = beside_home("XDG_CACHE_HOME", ".cache");
  out.config_home = beside_home("XDG_CONFIG_HOME", ".config");
  out.state_home = beside_home("XDG_STATE_HOME", ".local/state");
  for (const auto& own : {env.paths.data_dir, env.paths.config_dir, env.paths.cache_dir})
    if (!own.empty()) out.own_folders.push_back(own);
  // With the error code, an unreadable link leaves the path empty instead of throwing.
  std::error_code error;
  out.own_executable = fs::read_symlink("/proc/self/exe", error);
  out.program_path = scan.program_path;
  return out;
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto scan = ScanEnvironment::from_variables(
      env.variables, host::data_or_private_folder(env.paths, "icon_cache"));
  scan.icon_theme = platform::user_icon_theme_name();
  auto trash = platform::make_freedesktop_trash(scan.data_home);
  registry.manage(
      std::make_shared<Uninstaller>(uninstall_environment(scan, env), std::move(trash)));
  // The move has to stay last: the trash and the uninstaller's environment are built from `scan`
  // above.
  registry.manage(std::make_shared<ApplicationService>(std::move(scan)));
}

void start(host::ManagedState& registry, const host::InstallEnv& env) {
  IndexWatcher::Parts parts;
  parts.service = registry.try_get<ApplicationService>();
  parts.search = registry.try_get<search_engine::SearchState>();
  parts.aliases = registry.try_get<aliases::AliasState>();
  parts.hub = registry.try_get<index_events::IndexEventHub>();
  parts.clock = env.clock;
  parts.streams = platform::inotify_stream_factory();
  // Aliases are not tested here because a sync also works without them; the other three are
  // required.
  if (!parts.service || !parts.search || !parts.hub) {
    log_warn("bootstrap", "[index_watcher] start failed: the application index is not set up");
    return;
  }
  // Opening the watches is quick; the syncs run on the watcher's own ticker thread, which the
  // registry's copy joins on teardown (a detached starter could outlive the registry).
  auto watcher = IndexWatcher::start(std::move(parts), {});
  if (!watcher) {
    log_warn("bootstrap", "[index_watcher] start failed: " + watcher.error().message());
    return;
  }
  (*watcher)->start_ticker();
  registry.manage(std::move(*watcher));
}

}  // namespace kelvo::applications
