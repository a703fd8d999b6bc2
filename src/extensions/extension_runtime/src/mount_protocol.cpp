/*
 * Connects the manager's state changes to the events that frames hear about: mounting, timeouts,
 * removal and forced remounts. Each function changes the manager first and emits only after the
 * manager call has returned, so no machine lock is held while an event goes out.
 * RuntimeWorkerFrames offers the mount and removal paths to the extension registry through its
 * WorkerFrames interface, while restore_workers walks the registry and mounts what is enabled.
 */
#include "kelvo/extension_runtime/mount_protocol.h"

#include "kelvo/base/ascii.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/extension_runtime/emitter.h"
#include "kelvo/extension_runtime/manager.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::extension_runtime {

namespace {

class RuntimeWorkerFrames final : public extension_lifecycle::neighbours::WorkerFrames {
 public:
  RuntimeWorkerFrames(const host::ManagedState& app,
                      std::shared_ptr<ExtensionRuntimeManager> manager)
      : events_(app), manager_(std::move(manager)) {}

  // The registry calls this only for an extension with a background entry.
  void auto_mount_worker(const std::string& extension_id) override {
    auto_mount_worker_inner(*manager_, events_, true, extension_id, manager_->now());
  }
  void notify_extension_removed(const std::string& extension_id) override {
    // The namespace qualification is needed: an unqualified call would find this member function,
    // which takes one argument, and hide the free function.
    extension_runtime::notify_extension_removed(*manager_, events_, extension_id);
  }

 private:
  BridgeEventEmitter events_;
  std::shared_ptr<ExtensionRuntimeManager> manager_;
};

}  // namespace

// A background section alone is not enough. A main of "  " trims to nothing and counts as no
// entry.
bool has_background_entry(const extension_manifest::ExtensionManifest& manifest) {
  if (!manifest.background) return false;
  const auto& main = manifest.background->main;
  return !ascii::trim(main).empty();
}

// Returns true only when this call started a mount and announced it. Without a background entry
// the manager is not touched; without a token no event goes out, so one mount is not announced
// twice.
bool auto_mount_worker_inner(ExtensionRuntimeManager& manager, EventEmitter& events,
                             bool has_background_entry, const std::string& extension_id,
                             TimePoint now) {
  if (!has_background_entry) return false;
  const auto token = manager.ensure_worker_mounted(extension_id, now);
  if (!token) return false;
  emit_mount(events, extension_id, *token, ContextRole::Worker);
  return true;
}

void notify_extension_removed(ExtensionRuntimeManager& manager, EventEmitter& events,
                              const std::string& extension_id) {
  const auto [worker, view] = manager.tear_down_both(extension_id);
  // One event covers either or both contexts: {true, false} and {true, true} each send it once,
  // and {false, false} sends nothing.
  if (worker || view) emit_uninstall_unmount(events, extension_id);
}

void report_mount_timeout(ExtensionRuntimeManager& manager, EventEmitter& events,
                          const std::string& extension_id, std::uint64_t mount_token,
                          ContextRole role, TimePoint now) {
  const auto outcome = manager.on_mount_timeout(extension_id, mount_token, role, now);
  // Sent whatever the machine answered. The degraded event follows only when this timeout caused
  // the change, so the unmount always comes first.
  emit_unmount(events, extension_id, "timeout", role);
  if (outcome.became_degraded) emit_degraded(events, extension_id, outcome.strikes, role);
}

// Tears down before mounting, because the mount goes through the dormant-to-mounting transition.
// The unmount is announced only if there was a worker to remove. Without a background entry the
// call ends after the tear-down and leaves no new worker.
void force_remount_worker(ExtensionRuntimeManager& manager, EventEmitter& events,
                          const std::string& extension_id, bool has_background_entry,
                          TimePoint now) {
  if (manager.tear_down_worker(extension_id))
    emit_unmount(events, extension_id, "force-remount", ContextRole::Worker);
  auto_mount_worker_inner(manager, events, has_background_entry, extension_id, now);
}

// Returns the ids whose mount this call started. Disabled extensions, those without a background
// entry and those for which the manager gave no token are left out.
std::vector<std::string> restore_workers(
    ExtensionRuntimeManager& manager, EventEmitter& events,
    const extension_lifecycle::ExtensionRegistryState& registry, TimePoint now) {
  // The registry hands out shared records, so its lock is gone before any mount.
  std::vector<std::string> mounted;
  for (const auto& record : registry.all()) {
    if (!record->enabled) continue;
    const auto& id = record->manifest.id;
    if (auto_mount_worker_inner(manager, events, has_background_entry(record->manifest), id, now))
      mounted.push_back(id);
  }
  return mounted;
}

void install_worker_frames(host::ManagedState& app,
                           std::shared_ptr<ExtensionRuntimeManager> manager) {
  // Registered under the interface type, so the lifecycle side can look it up without knowing this
  // class.
  app.manage<extension_lifecycle::neighbours::WorkerFrames>(
      std::make_shared<RuntimeWorkerFrames>(app, std::move(manager)));
}

}  // namespace kelvo::extension_runtime
