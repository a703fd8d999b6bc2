#pragma once
// The one shared way into the extension runtime: the worker and the view
// machine, each behind its own mutex. Every operation holds one lock for one
// machine operation and never both at once; it emits nothing, so callers
// announce its results after the lock is gone.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/extension_runtime/context.h"
#include "kelvo/extension_runtime/types.h"

namespace kelvo {
class Clock;
}

namespace kelvo::extension_runtime {

class ExtensionRuntimeManager {
 public:
  // On the system clock, with the worker and view configurations.
  ExtensionRuntimeManager();
  explicit ExtensionRuntimeManager(std::shared_ptr<const Clock> clock);
  ExtensionRuntimeManager(std::shared_ptr<const Clock> clock, ContextMachineConfig worker,
                          ContextMachineConfig view);

  // The monotonic reading callers pass as `now`; the manager never reads it itself.
  TimePoint now() const;
  const Clock& clock() const { return *clock_; }

  DispatchOutcome enqueue_worker(const std::string& extension_id, PendingMessage message,
                                 TimePoint now);
  DispatchOutcome enqueue_view(const std::string& extension_id, PendingMessage message,
                               TimePoint now);
  // enqueue_worker or enqueue_view by role.
  DispatchOutcome enqueue(ContextRole role, const std::string& extension_id, PendingMessage message,
                          TimePoint now);

  std::vector<PendingMessage> on_ready_ack(const std::string& extension_id,
                                           std::uint64_t mount_token, ContextRole role,
                                           TimePoint now);
  void on_unmount_ack(const std::string& extension_id, ContextRole role);
  TimeoutOutcome on_mount_timeout(const std::string& extension_id, std::uint64_t mount_token,
                                  ContextRole role, TimePoint now);

  TickActions tick_worker(TimePoint now);
  TickActions tick_view(TimePoint now);

  std::optional<std::uint64_t> ensure_worker_mounted(const std::string& extension_id,
                                                     TimePoint now);
  // Whether the worker had a state.
  bool tear_down_worker(const std::string& extension_id);
  // (worker had a state, view had a state).
  std::pair<bool, bool> tear_down_both(const std::string& extension_id);

  // Worker rows, then view rows.
  std::vector<ContextSnapshotEntry> snapshot_entries();

 private:
  struct Guarded {
    std::mutex mutex;
    ContextMachine machine;
  };
  Guarded& guarded(ContextRole role) { return role == ContextRole::Worker ? worker_ : view_; }

  std::shared_ptr<const Clock> clock_;
  Guarded worker_;
  Guarded view_;
};

}  // namespace kelvo::extension_runtime
