#pragma once
// Once captures settle, copies the write-ahead log they left back into the
// database on the blocking pool, so that a capture's own commit seldom does.

#include <chrono>
#include <mutex>

#include "kelvo/host/timer_service.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::clipboard {

class CaptureCheckpoint {
 public:
  // Quiet time after the last capture before the checkpoint runs.
  static constexpr std::chrono::milliseconds kSettle{1000};

  // The registry's TimerService is looked up at each capture; without one,
  // captures checkpoint as their own commits allow.
  CaptureCheckpoint(const host::ManagedState& registry, host::TaskExecutor& blocking);

  // After each recorded capture: the checkpoint waits for kSettle from now.
  void captured(const storage::DataStore& store);

 private:
  const host::ManagedState& registry_;
  host::TaskExecutor& blocking_;
  std::mutex mutex_;
  host::TimerHandle pending_;
};

}  // namespace kelvo::clipboard
