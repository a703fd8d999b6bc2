#pragma once
// The runtime's side of the mount protocol with the front end and of the
// registry's enable, disable and uninstall: each drives the manager, then
// announces what its answer calls for.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/extension_runtime/types.h"

namespace kelvo {
class Clock;
}
namespace kelvo::extension_lifecycle {
class ExtensionRegistryState;
}
namespace kelvo::extension_manifest {
struct ExtensionManifest;
}
namespace kelvo::host {
class ManagedState;
}

namespace kelvo::extension_runtime {

class EventEmitter;
class ExtensionRuntimeManager;

// "background" with a "main" that is not blank.
bool has_background_entry(const extension_manifest::ExtensionManifest& manifest);

// Starts a worker mount when the extension has a background entry and its
// worker is unknown or dormant; whether a mount was started.
bool auto_mount_worker_inner(ExtensionRuntimeManager& manager, EventEmitter& events,
                             bool has_background_entry, const std::string& extension_id,
                             TimePoint now);

// Forgets both contexts; one uninstall unmount when either was known.
void notify_extension_removed(ExtensionRuntimeManager& manager, EventEmitter& events,
                              const std::string& extension_id);

// The front end's report of a mount that never became ready.
void report_mount_timeout(ExtensionRuntimeManager& manager, EventEmitter& events,
                          const std::string& extension_id, std::uint64_t mount_token,
                          ContextRole role, TimePoint now);

void force_remount_worker(ExtensionRuntimeManager& manager, EventEmitter& events,
                          const std::string& extension_id, bool has_background_entry,
                          TimePoint now);

// Mounts the worker of every enabled extension with a background entry;
// the ids whose mount was started.
std::vector<std::string> restore_workers(
    ExtensionRuntimeManager& manager, EventEmitter& events,
    const extension_lifecycle::ExtensionRegistryState& registry, TimePoint now);

// What enable, disable and uninstall call, registered as the registry's
// WorkerFrames neighbour over the application `app`.
void install_worker_frames(host::ManagedState& app,
                           std::shared_ptr<ExtensionRuntimeManager> manager);

}  // namespace kelvo::extension_runtime
