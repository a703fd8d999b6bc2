/*
 * A hand-driven source of sleep and wake events: start() stores a single listener, and sleep() and
 * wake() then run its matching callback on the caller's own thread. Before start() both do
 * nothing.
 */
#include "kelvo/platform/sleep_signals.h"

namespace kelvo::platform {

kelvo::Expected<void, PlatformError> FakeSleepSignals::start(Listener listener) {
  std::lock_guard lock(mutex_);
  if (listener_) return kelvo::Unexpected(PlatformError::invalid_input("already started"));
  listener_ = std::make_shared<Listener>(std::move(listener));
  return {};
}

bool FakeSleepSignals::started() const {
  std::lock_guard lock(mutex_);
  return listener_ != nullptr;
}

void FakeSleepSignals::sleep() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    // Copying the pointer keeps the listener alive while its callback runs after the mutex is
    // released, so the callback can call started() without deadlocking.
    listener = listener_;
  }
  if (listener && listener->sleeping) listener->sleeping();
}

void FakeSleepSignals::wake() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener && listener->woken) listener->woken();
}

}  // namespace kelvo::platform
