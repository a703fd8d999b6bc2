#pragma once
// The system events' sources on Linux: sleep and wake as the platform's
// sleep signals tell them, the lid polled every 2 s (its first reading only
// seeds) and the power supplies every 30 s (the first reading is told), each
// dispatched into the system-event hub. Polls wait on the TimerService, so
// tests move time instead of sleeping.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "kelvo/event_bridge/system_event_hub.h"

namespace kelvo::host {
class ManagedState;
class TimerService;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::platform {
class SleepSignals;
}

namespace kelvo::system_events {

inline constexpr std::chrono::seconds kLidPeriod{2};
inline constexpr std::chrono::seconds kBatteryPeriod{30};

struct WatchedRoots {
  std::filesystem::path lid;
  std::filesystem::path power_supply;
};

// Its timers hold it weakly: whoever started it keeps it running.
class SystemEventsWatcher : public std::enable_shared_from_this<SystemEventsWatcher> {
 public:
  SystemEventsWatcher(std::shared_ptr<event_bridge::SystemEventHub> hub,
                      std::shared_ptr<host::TimerService> timers, WatchedRoots roots,
                      std::shared_ptr<platform::SleepSignals> sleep = nullptr);
  // Both pollers take their first reading at once. Without sleep signals
  // (or when they cannot be followed, logged) no sleep or wake is told.
  void start();

 private:
  void poll_lid();
  void poll_battery();

  std::shared_ptr<event_bridge::SystemEventHub> hub_;
  std::shared_ptr<host::TimerService> timers_;
  WatchedRoots roots_;
  std::shared_ptr<platform::SleepSignals> sleep_;
  std::optional<bool> lid_closed_;  // each touched only by its own poller
  std::optional<std::uint8_t> last_percent_;
  std::optional<bool> last_on_battery_;
};

// The lifecycle's clear step over the hub's subscriptions.
void install(host::ManagedState& registry, const host::InstallEnv& env);
// The watcher on the machine's own /proc and /sys and the managed sleep signals.
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::system_events
