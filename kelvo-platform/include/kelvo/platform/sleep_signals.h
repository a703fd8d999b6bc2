#pragma once
// When the machine is about to sleep and when it has woken. Linux: logind's
// PrepareForSleep signal on the system bus. While awake a "delay" inhibitor
// is held, so the listener is told before the sleep happens; it is closed
// once the listener has been told (which lets the sleep go on) and taken
// again after the wake has been told.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class SleepSignals {
 public:
  struct Listener {
    std::function<void()> sleeping;
    std::function<void()> woken;
  };
  virtual ~SleepSignals() = default;
  // Tells `listener` from its own thread until this object goes. Fails when
  // the source cannot be followed, or was started already.
  virtual kelvo::Expected<void, PlatformError> start(Listener listener) = 0;
};

// `system_bus`: a bus address; empty: the machine's system bus.
std::shared_ptr<SleepSignals> make_logind_sleep_signals(std::string system_bus);

// Tells its listener when a test says so.
class FakeSleepSignals final : public SleepSignals {
 public:
  kelvo::Expected<void, PlatformError> start(Listener listener) override;
  bool started() const;
  void sleep();
  void wake();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace kelvo::platform
