// Commands of the shell area: spawning programs for extensions and feeding,
// closing and ending them; the trust store; resolving program names; listing
// and attaching to an extension's running programs.

// clang-format off
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it
// clang-format on

#include "kelvo/shell/shell.h"
#include "kelvo/shell/trust.h"

#include "kelvo/base/json.h"

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/shell/commands.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::shell {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using shell::ShellProcessRegistry;
namespace trust = shell::trust;
using Registry = std::shared_ptr<ShellProcessRegistry>;
using Permissions = std::shared_ptr<ExtensionPermissionRegistry>;
constexpr std::string_view kSpawnPermission = "shell:spawn";

struct ShellSpawnArgs {
  std::string extension_id;
  std::string spawn_id;
  std::string program;
  std::vector<std::string> args;
};
KELVO_FIELDS(ShellSpawnArgs, extension_id, spawn_id, program, args);

struct ShellWriteArgs {
  std::string extension_id;
  std::string spawn_id;
  std::string data;
};
KELVO_FIELDS(ShellWriteArgs, extension_id, spawn_id, data);

struct SpawnIdArgs {
  std::string extension_id;
  std::string spawn_id;
};
KELVO_FIELDS(SpawnIdArgs, extension_id, spawn_id);

struct ShellKillArgs {
  std::optional<std::string> extension_id;
  std::string spawn_id;
};
KELVO_FIELDS(ShellKillArgs, extension_id, spawn_id);

struct TrustArgs {
  std::string extension_id;
  std::string binary_path;
};
KELVO_FIELDS(TrustArgs, extension_id, binary_path);

struct ProgramArgs {
  std::string program;
};
KELVO_FIELDS(ProgramArgs, program);

// The caller may act on the spawn id: it holds "shell:spawn" and started it.
ipc::Answer<shell::ShellEntry> owned(const ExtensionPermissionRegistry& permissions,
                                     const ShellProcessRegistry& registry,
                                     const std::string& extension_id, const std::string& spawn_id) {
  if (auto allowed = permissions.check(extension_id, kSpawnPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  return shell::verify_spawn_ownership(registry, extension_id, spawn_id);
}

ipc::Answer<void> shell_spawn(const ShellSpawnArgs& args, Registry registry,
                              ExtensionPermissionRegistry& permissions, storage::DataStore& store) {
  if (auto allowed = permissions.check(args.extension_id, kSpawnPermission); !allowed)
    return allowed;
  // A bare name is resolved once here: the path whose trust is checked is the
  // one executed, with no second PATH lookup in between.
  std::string program = args.program;
  if (program.find('/') == std::string::npos) {
    auto resolved = shell::resolve_path(program);
    if (!resolved) return Unexpected(AppError::io("No such file or directory"));
    program = std::move(*resolved);
  }
  KELVO_TRY(const bool trusted, trust::is_trusted(store, args.extension_id, program));
  if (!trusted)
    return Unexpected(AppError::permission("Binary \"" + args.program +
                                           "\" is not trusted for extension \"" +
                                           args.extension_id + "\"."));
  return shell::spawn(registry, args.spawn_id, args.extension_id, program, args.args);
}

boost::asio::awaitable<ipc::Answer<void>> shell_write_stdin(ShellWriteArgs args, Registry registry,
                                                            Permissions permissions) {
  if (auto entry = owned(*permissions, *registry, args.extension_id, args.spawn_id); !entry)
    co_return Unexpected(std::move(entry).error());
  // The write ends when the child has read it; until then no thread waits.
  auto written = host::await_callback<ipc::Answer<void>>(
      [registry, spawn_id = args.spawn_id,
       data = std::move(args.data)](host::Completion<ipc::Answer<void>> done) mutable {
        registry->write_stdin(spawn_id, std::move(data), std::move(done));
      });
  ipc::Answer<void> result = co_await std::move(written);
  co_return result;
}

ipc::Answer<void> shell_close_stdin(const SpawnIdArgs& args, ShellProcessRegistry& registry,
                                    ExtensionPermissionRegistry& permissions) {
  if (auto entry = owned(permissions, registry, args.extension_id, args.spawn_id); !entry)
    return Unexpected(std::move(entry).error());
  registry.close_stdin(args.spawn_id);
  return {};
}

// Spawn ids travel in broadcast events: an extension naming itself may end
// only its own programs.
ipc::Answer<void> shell_kill(const ShellKillArgs& args, ShellProcessRegistry& registry,
                             ExtensionPermissionRegistry& permissions) {
  if (args.extension_id)
    if (auto entry = owned(permissions, registry, *args.extension_id, args.spawn_id); !entry)
      return Unexpected(std::move(entry).error());
  shell::kill(registry, args.spawn_id);
  return {};
}

Expected<bool, storage::StorageError> shell_check_trust(const TrustArgs& args,
                                                        storage::DataStore& store) {
  return trust::is_trusted(store, args.extension_id, args.binary_path);
}

Expected<void, storage::StorageError> shell_grant_trust(const TrustArgs& args,
                                                        storage::DataStore& store,
                                                        ShellProcessRegistry& registry) {
  return trust::grant(store, registry.clock(), args.extension_id, args.binary_path);
}

Expected<void, storage::StorageError> shell_revoke_trust(const TrustArgs& args,
                                                         storage::DataStore& store) {
  return trust::revoke(store, args.extension_id, args.binary_path);
}

Expected<kelvo::Json, storage::StorageError> shell_list_trusted(const ipc::ExtensionIdArgs& args,
                                                                storage::DataStore& store) {
  auto rows = trust::list(store, args.extension_id);
  if (!rows) return Unexpected(std::move(rows).error());
  auto listed = kelvo::Json::array();
  for (const auto& row : *rows)
    listed.push_back({{"binaryPath", row.binary_path}, {"trustedAt", row.trusted_at}});
  return listed;
}

ipc::Answer<std::string> shell_resolve_path(const ProgramArgs& args) {
  return shell::resolve_path(args.program);
}

ipc::Answer<std::vector<shell::ShellDescriptor>> shell_list(
    const ipc::ExtensionIdArgs& args, ShellProcessRegistry& registry,
    ExtensionPermissionRegistry& permissions) {
  if (auto allowed = permissions.check(args.extension_id, kSpawnPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  return registry.list_for_extension(args.extension_id);
}

ipc::Answer<shell::ShellDescriptor> shell_attach(const SpawnIdArgs& args,
                                                 ShellProcessRegistry& registry,
                                                 ExtensionPermissionRegistry& permissions) {
  auto entry = owned(permissions, registry, args.extension_id, args.spawn_id);
  if (!entry) return Unexpected(std::move(entry).error());
  // Earlier output is not replayed; a finished process's end is told again.
  if (entry->finished)
    registry.emit(shell::kDoneEvent, shell::ShellDonePayload{args.spawn_id, entry->exit_code});
  return shell::ShellDescriptor::from_entry(args.spawn_id, *entry);
}

}  // namespace

const ipc::CommandSet kShellCommands = {
    {"shell_attach", ipc::Sync, ipc::bind<&shell_attach>},
    {"shell_check_trust", ipc::Sync, ipc::bind<&shell_check_trust>},
    {"shell_close_stdin", ipc::Async, ipc::bind<&shell_close_stdin>},
    {"shell_grant_trust", ipc::Sync, ipc::bind<&shell_grant_trust>},
    {"shell_kill", ipc::Sync, ipc::bind<&shell_kill>},
    {"shell_list", ipc::Sync, ipc::bind<&shell_list>},
    {"shell_list_trusted", ipc::Sync, ipc::bind<&shell_list_trusted>},
    {"shell_resolve_path", ipc::Async, ipc::bind<&shell_resolve_path>},
    {"shell_revoke_trust", ipc::Sync, ipc::bind<&shell_revoke_trust>},
    {"shell_spawn", ipc::Blocking, ipc::bind<&shell_spawn>},
    {"shell_write_stdin", ipc::Async, ipc::bind<&shell_write_stdin>},
};

}  // namespace kelvo::shell
