/*
 * Keeps one periodic timer per scheduled extension command, under the key "extension::command".
 * Starting reads the extension registry's records, drops those that are disabled or incompatible,
 * and puts a timer for each remaining schedule into SchedulerState, whose mutex guards the map.
 * Each tick then queues a command message for the extension's worker and hands the outcome to the
 * dispatch code. Stopping removes timers by key prefix.
 */
#include "kelvo/scheduler/scheduler.h"

#include "kelvo/base/log.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/extension_runtime/emitter.h"
#include "kelvo/extension_runtime/manager.h"
#include "kelvo/extension_runtime/ticker.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/scheduler/scheduled_dispatch.h"

namespace kelvo::scheduler {

namespace {

constexpr std::string_view kLogSource = "scheduler";

using extension_discovery::CompatibilityStatus;
using extension_lifecycle::ExtensionRecord;
using extension_lifecycle::ExtensionRegistryState;

bool schedulable(const ExtensionRecord& record) {
  return record.enabled && record.compatibility.status == CompatibilityStatus::Status::Compatible;
}

void start_record(const host::ManagedState& app, host::TimerService& timers, SchedulerState& state,
                  const ExtensionRecord& record) {
  const auto& extension_id = record.manifest.id;
  for (const auto& command : record.manifest.commands) {
    if (!command.schedule) continue;
    const auto interval = command.schedule->interval_seconds;
    // An interval outside the bounds skips this command without an error; the extension's other
    // commands still get their timers. Both bounds themselves are accepted.
    if (interval < kMinIntervalSeconds || interval > kMaxIntervalSeconds) continue;
    // Capturing by reference works because SchedulerState::start calls this before it returns.
    state.start(task_key(extension_id, command.id), [&] {
      return spawn_timer(app, timers, extension_id, command.id, std::chrono::seconds(interval));
    });
    log_info(kLogSource, "Scheduler: started timer for " + extension_id + "::" + command.id +
                             " (every " + std::to_string(interval) + "s)");
  }
}

// The timer service, and the registry when discovery has made one.
struct Collaborators {
  std::shared_ptr<host::TimerService> timers;
  std::shared_ptr<ExtensionRegistryState> extensions;
};

// A missing timer service is an error, while a missing registry comes back as null, which the
// callers take as nothing to start.
Expected<Collaborators, AppError> collaborators(const host::ManagedState& app) {
  auto timers = app.try_get<host::TimerService>();
  if (!timers) return Unexpected(AppError::other("the scheduler needs the timer service"));
  return Collaborators{std::move(timers), app.try_get<ExtensionRegistryState>()};
}

}  // namespace

std::string task_key(const std::string& extension_id, const std::string& command_id) {
  return extension_id + "::" + command_id;
}

// Replaces the timer under this key, if there is one. The old timer is released before make runs,
// so the two never overlap. make runs with the mutex held and must not call back into this object.
void SchedulerState::start(const std::string& key, const std::function<Timer()>& make) {
  std::lock_guard lock(mutex_);
  auto& slot = timers_[key];
  if (slot) {
    slot.reset();
    log_info(kLogSource, "Scheduler: stopped timer for " + key);
  }
  slot = make();
}

void SchedulerState::stop_prefixed(const std::string& prefix) {
  // Declared before the lock, so it is destroyed after the lock is released: the timers end
  // outside the mutex.
  std::vector<Timer> stopped;
  std::lock_guard lock(mutex_);
  // Keys are in order, so those sharing a prefix lie side by side and the walk can end at the
  // first that differs.
  for (auto it = timers_.lower_bound(prefix);
       it != timers_.end() && it->first.starts_with(prefix);) {
    log_info(kLogSource, "Scheduler: stopped timer for " + it->first);
    stopped.push_back(std::move(it->second));
    it = timers_.erase(it);
  }
}

// Tells whether the key is present; the timer itself is not asked.
bool SchedulerState::is_active(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return timers_.contains(key);
}

std::vector<std::string> SchedulerState::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, timer] : timers_) out.push_back(key);
  return out;
}

SchedulerState::Timer spawn_timer(const host::ManagedState& app, host::TimerService& timers,
                                  const std::string& extension_id, const std::string& command_id,
                                  std::chrono::seconds interval) {
  // The ids are copied because ticks come after this call has returned. app is kept by reference
  // and must outlive the timer.
  return extension_runtime::start_periodic_ticks(
      timers, interval, [&app, extension_id, command_id](extension_runtime::TimePoint) {
        // Looked up on each tick, so a timer may start before the manager exists; such a tick is
        // logged and dropped.
        auto manager = app.try_get<extension_runtime::ExtensionRuntimeManager>();
        if (!manager) {
          log_warn(kLogSource, "Scheduler: ExtensionRuntimeManager unavailable for " +
                                   extension_id + "::" + command_id);
          return;
        }
        const auto now = manager->now();
        auto outcome =
            manager->enqueue_worker(extension_id, build_scheduled_command_message(command_id), now);
        extension_runtime::BridgeEventEmitter emitter(app);
        handle_dispatch_outcome(emitter, extension_id, command_id, outcome);
      });
}

Expected<void, AppError> stop_all_tasks(SchedulerState& state) {
  state.stop_prefixed("");
  return {};
}

Expected<void, AppError> stop_tasks_for_extension(SchedulerState& state,
                                                  const std::string& extension_id) {
  // The separator belongs to the prefix: stopping "notes" matches "notes::sync" but leaves
  // "notes2::sync" running.
  state.stop_prefixed(extension_id + "::");
  return {};
}

Expected<void, AppError> start_all_tasks(const host::ManagedState& app, SchedulerState& state) {
  // Stopping comes first, so the old timers are gone even when the timer service then proves to be
  // missing.
  if (auto stopped = stop_all_tasks(state); !stopped) return stopped;
  auto found = collaborators(app);
  if (!found) return Unexpected(std::move(found).error());
  if (!found->extensions) return {};
  for (const auto& record : found->extensions->all()) {
    if (schedulable(*record)) start_record(app, *found->timers, state, *record);
  }
  return {};
}

// An unknown, disabled or incompatible extension counts as success and starts nothing. Timers
// already running are replaced key by key; one whose command no longer has a schedule stays until
// stop_tasks_for_extension.
Expected<void, AppError> start_tasks_for_extension(const host::ManagedState& app,
                                                   SchedulerState& state,
                                                   const std::string& extension_id) {
  auto found = collaborators(app);
  if (!found) return Unexpected(std::move(found).error());
  if (!found->extensions) return {};
  const auto record = found->extensions->get(extension_id);
  if (record && schedulable(*record)) start_record(app, *found->timers, state, *record);
  return {};
}

}  // namespace kelvo::scheduler
