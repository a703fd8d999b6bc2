// Commands of extensions' file watches. Each asks the permission registry
// first. Creating a watch arms every folder of its trees, which for a big
// tree holds the main thread a while: like every synchronous command, it
// takes effect in the order the calls arrive.

#include "kelvo/fs_watcher/fs_watcher.h"

#include "kelvo/base/json.h"

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/fs_watcher/commands.h"
#include "kelvo/host/user_home.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "registry.h"

namespace kelvo::fs_watcher {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using fs_watcher::FsWatcherRegistry;
constexpr std::string_view kWatchPermission = "fs:watch";

struct FsWatchOptionsArgs {
  std::optional<bool> recursive;
  std::optional<std::uint64_t> debounce_ms;
};
KELVO_FIELDS(FsWatchOptionsArgs, recursive, debounce_ms);

struct FsWatchCreateArgs {
  std::optional<std::string> extension_id;
  std::vector<std::string> paths;
  std::optional<FsWatchOptionsArgs> opts;
};
KELVO_FIELDS(FsWatchCreateArgs, extension_id, paths, opts);

struct FsWatchDisposeArgs {
  std::optional<std::string> extension_id;
  std::string handle_id;
};
KELVO_FIELDS(FsWatchDisposeArgs, extension_id, handle_id);

ipc::Answer<std::string> fs_watch_create(const FsWatchCreateArgs& args,
                                         ExtensionPermissionRegistry& permissions,
                                         FsWatcherRegistry& registry, host::UserHome& home) {
  if (auto allowed = permissions.check(args.extension_id, kWatchPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for fs_watch_create"));
  auto patterns = permissions.string_array_args(*args.extension_id, kWatchPermission);
  if (!patterns) return Unexpected(std::move(patterns).error());
  if (!home.path || home.path->empty())
    return Unexpected(AppError::other("could not determine $HOME"));
  auto paths = fs_watcher::resolve_watched_paths(*patterns, args.paths, *home.path);
  if (!paths) return Unexpected(std::move(paths).error());
  fs_watcher::FsWatchOptions options;
  if (args.opts) {
    // Past the clamp's ceiling every value is the ceiling.
    const auto ms = std::min<std::uint64_t>(args.opts->debounce_ms.value_or(500), 1'000'000);
    options.debounce = std::chrono::milliseconds(ms);
    options.recursive = args.opts->recursive.value_or(true);
  }
  return registry.create(*args.extension_id, std::move(*paths), options);
}

ipc::Answer<void> fs_watch_dispose(const FsWatchDisposeArgs& args,
                                   ExtensionPermissionRegistry& permissions,
                                   FsWatcherRegistry& registry) {
  if (auto allowed = permissions.check(args.extension_id, kWatchPermission); !allowed)
    return allowed;
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for fs_watch_dispose"));
  return registry.dispose(*args.extension_id, args.handle_id);
}

}  // namespace

const ipc::CommandSet kFsWatcherCommands = {
    {"fs_watch_create", ipc::Sync, ipc::bind<&fs_watch_create>},
    {"fs_watch_dispose", ipc::Sync, ipc::bind<&fs_watch_dispose>},
};

}  // namespace kelvo::fs_watcher
