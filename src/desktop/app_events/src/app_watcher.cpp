#include "kelvo/app_events/app_watcher.h"

#include <unordered_map>

#include "kelvo/base/log.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::app_events {

namespace {

AppEvent event_for(AppEventKind kind, const RunningApplication& app) {
  return AppEvent::make(kind, app.pid, app.bundle_id, app.name, app.path);
}

std::unordered_map<std::uint32_t, const RunningApplication*> by_pid(
    const ApplicationsSnapshot& snapshot) {
  std::unordered_map<std::uint32_t, const RunningApplication*> out;
  for (const auto& app : snapshot.running) out.emplace(app.pid, &app);
  return out;
}

}  // namespace

std::vector<AppEvent> diff_snapshots(const ApplicationsSnapshot& before,
                                     const ApplicationsSnapshot& after) {
  std::vector<AppEvent> events;
  const auto old_pids = by_pid(before);
  const auto new_pids = by_pid(after);
  for (const auto& app : after.running)
    if (!old_pids.contains(app.pid)) events.push_back(event_for(AppEventKind::Launched, app));
  for (const auto& app : before.running)
    if (!new_pids.contains(app.pid)) events.push_back(event_for(AppEventKind::Terminated, app));
  if (after.frontmost_pid && after.frontmost_pid != before.frontmost_pid) {
    auto it = new_pids.find(*after.frontmost_pid);
    RunningApplication unnamed;
    unnamed.pid = *after.frontmost_pid;
    events.push_back(
        event_for(AppEventKind::FrontmostChanged, it != new_pids.end() ? *it->second : unnamed));
  }
  return events;
}

std::atomic<std::int32_t>& last_external_frontmost_pid() {
  static std::atomic<std::int32_t> pid{0};
  return pid;
}

AppWatcher::AppWatcher(SnapshotSource source, std::shared_ptr<host::TimerService> timers,
                       std::int32_t own_pid)
    : source_(std::move(source)), timers_(std::move(timers)), own_pid_(own_pid) {}

AppWatcher::~AppWatcher() = default;

kelvo::Expected<void, kelvo::AppError> AppWatcher::start(std::shared_ptr<AppEventHub> hub) {
  {
    std::lock_guard lock(mutex_);
    if (started_) return kelvo::Unexpected(kelvo::AppError::other("the watcher runs already"));
    started_ = true;
    hub_ = std::move(hub);
    previous_ = source_();
  }
  schedule();
  kelvo::log_info("kelvo::app_events", "[app_events] workspace watcher started");
  return {};
}

void AppWatcher::schedule() {
  std::weak_ptr<AppWatcher> weak = weak_from_this();
  timers_->schedule_after(kWatchInterval, [weak] {
    if (auto self = weak.lock()) {
      self->poll();
      self->schedule();
    }
  });
}

void AppWatcher::poll() {
  std::vector<AppEvent> events;
  std::shared_ptr<AppEventHub> hub;
  {
    std::lock_guard lock(mutex_);
    auto next = source_();
    if (!next) return;  // an unreadable snapshot is skipped, the next compares again
    if (previous_) events = diff_snapshots(*previous_, *next);
    previous_ = std::move(next);
    hub = hub_;
  }
  for (auto& event : events) {
    if (event.type == AppEventKind::FrontmostChanged && event.pid > 0 &&
        static_cast<std::int32_t>(event.pid) != own_pid_)
      last_external_frontmost_pid().store(static_cast<std::int32_t>(event.pid));
    if (hub) hub->dispatch(std::move(event));
  }
}

}  // namespace kelvo::app_events
