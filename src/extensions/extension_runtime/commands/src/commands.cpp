// The mount protocol with the front end's extension host: dispatches to an
// extension's worker or view, the ready, unmount and time-out reports, forced
// remounts, the restore of workers and the runtime snapshot. These act for
// whatever extension id they are given; the front end's gate checks
// permissions before it routes a message here.

#include <memory>

#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/extension_runtime/commands.h"
#include "kelvo/extension_runtime/extension_runtime.h"
#include "kelvo/extension_runtime/mount_protocol.h"
#include "kelvo/extension_runtime/wire.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/onboarding_intercept/onboarding_intercept.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::extension_runtime {

namespace {

namespace runtime = extension_runtime;
using runtime::ContextRole;
using runtime::ExtensionRuntimeManager;
using runtime::PendingMessage;

// The message and role are read by the strict readers of wire.h, so an unknown kind, source or
// role name is refused instead of falling back to a default.
struct DispatchArgs {
  std::string extension_id;
  PendingMessage message;
  ContextRole role;
};
KELVO_FIELDS(DispatchArgs, extension_id, message, role);

// Shared by the ready and the time-out report. The token names the mount being reported, which
// lets the state machine ignore a late report about an earlier one.
struct MountTokenArgs {
  std::string extension_id;
  std::uint64_t mount_token;
  ContextRole role;
};
KELVO_FIELDS(MountTokenArgs, extension_id, mount_token, role);

// Carries no token: an unmount report applies to the context in whatever state it is.
struct RoleArgs {
  std::string extension_id;
  ContextRole role;
};
KELVO_FIELDS(RoleArgs, extension_id, role);

// The caller says whether there is a background entry; the handler passes this on without reading
// the manifest.
struct ForceRemountArgs {
  std::string extension_id;
  bool has_background_main;
};
KELVO_FIELDS(ForceRemountArgs, extension_id, has_background_main);

// Takes its arguments and the two shared pointers by value because it moves the message, the
// registry and the store onward.
kelvo::Json dispatch_to_extension(
    ipc::Call& call, DispatchArgs args, ExtensionRuntimeManager& manager,
    std::shared_ptr<extension_lifecycle::ExtensionRegistryState> registry,
    std::shared_ptr<storage::DataStore> store, onboarding_intercept::StashRegistry& stash) {
  // One clock reading serves the whole dispatch.
  const auto now = manager.now();
  runtime::BridgeEventEmitter events(call.managed_state());
  const auto outcome = onboarding_intercept::dispatch_to_extension_inner(
      manager, events, onboarding_intercept::registry_onboarding_lookup(std::move(registry)),
      onboarding_intercept::store_onboarded_check(std::move(store), false), stash,
      args.extension_id, std::move(args.message), args.role, now);
  return outcome;
}

// The returned messages are the ones queued during the mount, so the reply itself delivers them
// and no event is emitted. With token 7 mounting, a report for token 6 gets an empty list and
// leaves the queue as it was.
std::vector<PendingMessage> iframe_ready_ack(const MountTokenArgs& args,
                                             ExtensionRuntimeManager& manager) {
  return manager.on_ready_ack(args.extension_id, args.mount_token, args.role, manager.now());
}

void iframe_unmount_ack(const RoleArgs& args, ExtensionRuntimeManager& manager) {
  manager.on_unmount_ack(args.extension_id, args.role);
}

// A mount that has already been settled, by an earlier report or by the ticker, no longer matches
// its token, so it earns no second strike.
void iframe_mount_timeout_reported(ipc::Call& call, const MountTokenArgs& args,
                                   ExtensionRuntimeManager& manager) {
  runtime::BridgeEventEmitter events(call.managed_state());
  runtime::report_mount_timeout(manager, events, args.extension_id, args.mount_token, args.role,
                                manager.now());
}

void force_remount_worker_handler(ipc::Call& call, const ForceRemountArgs& args,
                                  ExtensionRuntimeManager& manager) {
  runtime::BridgeEventEmitter events(call.managed_state());
  runtime::force_remount_worker(manager, events, args.extension_id, args.has_background_main,
                                manager.now());
}

// Returns only the ids whose mount this call started; a worker that is already mounting or ready
// is left out.
std::vector<std::string> restore_workers_handler(
    ipc::Call& call, ExtensionRuntimeManager& manager,
    extension_lifecycle::ExtensionRegistryState& registry) {
  runtime::BridgeEventEmitter events(call.managed_state());
  return runtime::restore_workers(manager, events, registry, manager.now());
}

// Worker and view rows are read under separate locks, so the two halves may show slightly
// different moments.
std::vector<runtime::ContextSnapshotEntry> get_extension_runtime_snapshot(
    ExtensionRuntimeManager& manager) {
  return manager.snapshot_entries();
}

}  // namespace

// The strings are the names callers use, and they need not match the functions:
// force_remount_worker and restore_workers lead to handlers with a suffix.
const ipc::CommandSet kExtensionRuntimeCommands = {
    {"dispatch_to_extension", ipc::Sync, ipc::bind<&dispatch_to_extension>},
    {"iframe_ready_ack", ipc::Sync, ipc::bind<&iframe_ready_ack>},
    {"iframe_unmount_ack", ipc::Sync, ipc::bind<&iframe_unmount_ack>},
    {"iframe_mount_timeout_reported", ipc::Sync, ipc::bind<&iframe_mount_timeout_reported>},
    {"force_remount_worker", ipc::Sync, ipc::bind<&force_remount_worker_handler>},
    {"restore_workers", ipc::Sync, ipc::bind<&restore_workers_handler>},
    {"get_extension_runtime_snapshot", ipc::Sync, ipc::bind<&get_extension_runtime_snapshot>},
};

}  // namespace kelvo::extension_runtime
