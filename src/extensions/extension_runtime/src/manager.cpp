/*
 * Puts a lock in front of two context machines, one for workers and one for views, and forwards
 * each call to the machine of the role concerned. Each machine has its own mutex, and no method
 * holds both at once, so work on one role does not block the other and no lock order is needed.
 * The manager emits nothing: methods return what the machine decided, and the caller announces it
 * after the lock is released. Time comes in as an argument, so one caller can use a single instant
 * for several calls.
 */
#include "kelvo/extension_runtime/manager.h"

#include "kelvo/base/clock.h"

namespace kelvo::extension_runtime {

// Falls back to the system clock; passing a clock or machine configurations instead goes through
// the same delegation chain, which ends in the three-argument constructor.
ExtensionRuntimeManager::ExtensionRuntimeManager()
    : ExtensionRuntimeManager(std::make_shared<SystemClock>()) {}

ExtensionRuntimeManager::ExtensionRuntimeManager(std::shared_ptr<const Clock> clock)
    : ExtensionRuntimeManager(std::move(clock), ContextMachineConfig::worker(),
                              ContextMachineConfig::view()) {}

ExtensionRuntimeManager::ExtensionRuntimeManager(std::shared_ptr<const Clock> clock,
                                                 ContextMachineConfig worker,
                                                 ContextMachineConfig view)
    : clock_(std::move(clock)),
      worker_{{}, ContextMachine(worker, ContextRole::Worker)},
      view_{{}, ContextMachine(view, ContextRole::View)} {}

// Takes no lock and touches neither machine. It serves callers that have no time of their own to
// pass in.
TimePoint ExtensionRuntimeManager::now() const { return clock_->now(); }

DispatchOutcome ExtensionRuntimeManager::enqueue_worker(const std::string& extension_id,
                                                        PendingMessage message, TimePoint now) {
  return enqueue(ContextRole::Worker, extension_id, std::move(message), now);
}

DispatchOutcome ExtensionRuntimeManager::enqueue_view(const std::string& extension_id,
                                                      PendingMessage message, TimePoint now) {
  return enqueue(ContextRole::View, extension_id, std::move(message), now);
}

// Shared path of both public enqueue calls. The reference from guarded keeps mutex and machine
// paired, so the lock taken is the one that belongs to the machine changed.
DispatchOutcome ExtensionRuntimeManager::enqueue(ContextRole role, const std::string& extension_id,
                                                 PendingMessage message, TimePoint now) {
  auto& one = guarded(role);
  std::lock_guard lock(one.mutex);
  return one.machine.enqueue(extension_id, std::move(message), now);
}

// The returned messages leave the lock with the caller, who is responsible for delivering them.
std::vector<PendingMessage> ExtensionRuntimeManager::on_ready_ack(const std::string& extension_id,
                                                                  std::uint64_t mount_token,
                                                                  ContextRole role, TimePoint now) {
  auto& one = guarded(role);
  std::lock_guard lock(one.mutex);
  return one.machine.on_ready_ack(extension_id, mount_token, now);
}

void ExtensionRuntimeManager::on_unmount_ack(const std::string& extension_id, ContextRole role) {
  auto& one = guarded(role);
  std::lock_guard lock(one.mutex);
  one.machine.on_unmount_ack(extension_id);
}

TimeoutOutcome ExtensionRuntimeManager::on_mount_timeout(const std::string& extension_id,
                                                         std::uint64_t mount_token,
                                                         ContextRole role, TimePoint now) {
  auto& one = guarded(role);
  std::lock_guard lock(one.mutex);
  return one.machine.on_mount_timeout(extension_id, mount_token, now);
}

TickActions ExtensionRuntimeManager::tick_worker(TimePoint now) {
  std::lock_guard lock(worker_.mutex);
  return worker_.machine.tick(now);
}

TickActions ExtensionRuntimeManager::tick_view(TimePoint now) {
  std::lock_guard lock(view_.mutex);
  return view_.machine.tick(now);
}

// A token means a mount was started and must be announced with that token; an empty result means
// there is nothing to announce.
std::optional<std::uint64_t> ExtensionRuntimeManager::ensure_worker_mounted(
    const std::string& extension_id, TimePoint now) {
  std::lock_guard lock(worker_.mutex);
  return worker_.machine.transition_dormant_to_mounting(extension_id, now);
}

bool ExtensionRuntimeManager::tear_down_worker(const std::string& extension_id) {
  std::lock_guard lock(worker_.mutex);
  return worker_.machine.on_extension_removed(extension_id);
}

// The worker's lock is released when tear_down_worker returns, before the view's is taken. The
// pair reports worker first, then view, so {true, false} means only the worker machine reported a
// removal.
std::pair<bool, bool> ExtensionRuntimeManager::tear_down_both(const std::string& extension_id) {
  const bool worker = tear_down_worker(extension_id);
  std::lock_guard lock(view_.mutex);
  return {worker, view_.machine.on_extension_removed(extension_id)};
}

std::vector<ContextSnapshotEntry> ExtensionRuntimeManager::snapshot_entries() {
  std::vector<ContextSnapshotEntry> entries;
  {
    // The inner block ends the worker lock before the view lock is taken. The two halves can
    // therefore describe slightly different moments; worker entries come first.
    std::lock_guard lock(worker_.mutex);
    entries = worker_.machine.snapshot_entries();
  }
  std::lock_guard lock(view_.mutex);
  auto view = view_.machine.snapshot_entries();
  entries.insert(entries.end(), std::make_move_iterator(view.begin()),
                 std::make_move_iterator(view.end()));
  return entries;
}

}  // namespace kelvo::extension_runtime
