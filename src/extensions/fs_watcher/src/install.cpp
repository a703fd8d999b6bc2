#include "kelvo/event_bridge/event_hub.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_permissions/expand_tilde.h"
#include "kelvo/fs_watcher/fs_watcher.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "matcher.h"
#include "registry.h"

namespace kelvo::fs_watcher {

namespace {

class WatchersNeighbour final : public extension_lifecycle::neighbours::FsWatchers {
 public:
  explicit WatchersNeighbour(std::shared_ptr<FsWatcherRegistry> registry)
      : registry_(std::move(registry)) {}
  extension_lifecycle::neighbours::Count clear_for_extension(
      const std::string& extension_id) override {
    return registry_->remove_all_for_extension(extension_id);
  }

 private:
  std::shared_ptr<FsWatcherRegistry> registry_;
};

}  // namespace

Expected<std::vector<std::string>, AppError> resolve_watched_paths(
    const std::vector<std::string>& patterns, const std::vector<std::string>& requested,
    const std::filesystem::path& home) {
  std::vector<std::string> expanded;
  expanded.reserve(requested.size());
  for (const auto& path : requested)
    expanded.push_back(extension_permissions::expand_tilde(path, home).string());
  if (auto covered = paths_covered_by_patterns(patterns, expanded, home); !covered)
    return Unexpected(std::move(covered).error());
  std::vector<std::string> canonical;
  canonical.reserve(expanded.size());
  for (const auto& path : expanded) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error)
      return Unexpected(AppError::validation(
          "fs:watch path '" + path + "' does not exist or is not accessible: " + error.message()));
    canonical.push_back(resolved.string());
  }
  // The home folder may itself be reached through a link.
  std::error_code error;
  const auto canonical_home = std::filesystem::canonical(home, error);
  for (const auto& path : canonical) {
    const std::vector<std::string> one{path};
    if (paths_covered_by_patterns(patterns, one, home)) continue;
    if (!error && paths_covered_by_patterns(patterns, one, canonical_home)) continue;
    return Unexpected(AppError::validation("fs:watch path '" + path +
                                           "' is not covered by any declared pattern"));
  }
  return canonical;
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto timers = registry.try_get<host::TimerService>();
  if (!timers) return;
  auto watchers = std::make_shared<FsWatcherRegistry>(platform::inotify_stream_factory(), timers);
  registry.manage(watchers);
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::FsWatchers>(
      std::make_shared<WatchersNeighbour>(watchers)));
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  auto watchers = registry.try_get<FsWatcherRegistry>();
  if (!watchers) return;
  const host::ManagedState& app = registry;
  watchers->set_emitter([&app](const std::string& extension_id, const std::string& handle_id,
                               const std::vector<std::string>& paths) {
    event_bridge::emit_fs_watch(app, extension_id, handle_id, paths);
  });
}

}  // namespace kelvo::fs_watcher
