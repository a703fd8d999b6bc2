#pragma once
// Scheduled extension commands: one timer per "<extension>::<command>" key
// while the extension is enabled and compatible. Timers run on the host's
// timer service; the first dispatch comes one interval after the start, and
// ticks missed while the process was busy follow back to back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
class TimerService;
}  // namespace kelvo::host

namespace kelvo::extension_runtime {
class PeriodicTicks;
}

namespace kelvo::scheduler {

inline constexpr std::uint64_t kMinIntervalSeconds = 10;
inline constexpr std::uint64_t kMaxIntervalSeconds = 86400;

// "<extension id>::<command id>"
std::string task_key(const std::string& extension_id, const std::string& command_id);

// The running timers by task key; never persisted.
class SchedulerState {
 public:
  using Timer = std::shared_ptr<extension_runtime::PeriodicTicks>;

  // Stops the timer under `key`, if any, then keeps the one `make` starts.
  void start(const std::string& key, const std::function<Timer()>& make);
  // Stops the timers whose keys begin with `prefix` (all with an empty one).
  void stop_prefixed(const std::string& prefix);
  bool is_active(const std::string& key) const;
  std::vector<std::string> keys() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Timer> timers_;
};

// A timer that sends the scheduled message to the worker of `extension_id`
// through the runtime manager of `app` every `interval`.
SchedulerState::Timer spawn_timer(const host::ManagedState& app, host::TimerService& timers,
                                  const std::string& extension_id, const std::string& command_id,
                                  std::chrono::seconds interval);

// The registry's operations, over the application `app`.
Expected<void, AppError> start_all_tasks(const host::ManagedState& app, SchedulerState& state);
Expected<void, AppError> stop_all_tasks(SchedulerState& state);
Expected<void, AppError> start_tasks_for_extension(const host::ManagedState& app,
                                                   SchedulerState& state,
                                                   const std::string& extension_id);
Expected<void, AppError> stop_tasks_for_extension(SchedulerState& state,
                                                  const std::string& extension_id);

// Registers SchedulerState and the registry's CommandScheduler over it; the
// timers use the registered TimerService.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::scheduler
