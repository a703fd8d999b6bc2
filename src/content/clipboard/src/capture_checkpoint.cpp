#include "capture_checkpoint.h"

#include "kelvo/base/log.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/storage/clipboard.h"

namespace kelvo::clipboard {

CaptureCheckpoint::CaptureCheckpoint(const host::ManagedState& registry,
                                     host::TaskExecutor& blocking)
    : registry_(registry), blocking_(blocking) {}

void CaptureCheckpoint::captured(const storage::DataStore& store) {
  auto timers = registry_.try_get<host::TimerService>();
  if (!timers) return;
  std::lock_guard lock(mutex_);
  pending_.cancel();
  pending_ = timers->schedule_after(kSettle, [&blocking = blocking_, store] {
    blocking.post([store] {
      auto connection = store.conn();
      if (!connection) return;
      if (auto done = storage::clipboard::checkpoint_captures(**connection); !done)
        kelvo::log_warn("clipboard",
                        "[clipboard] checkpoint after captures failed: " + done.error().message());
    });
  });
}

}  // namespace kelvo::clipboard
