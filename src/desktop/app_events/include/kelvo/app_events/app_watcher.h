#pragma once
// Turns changes in the set of running applications into AppEvents: it reads
// a snapshot of them every second and dispatches what differs from the
// previous one. Applications already running at start produce no launches.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/app_events/app_event.h"

namespace kelvo::host {
class TimerService;
}

namespace kelvo::app_events {

struct RunningApplication {
  std::uint32_t pid = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;
  std::optional<std::string> path;  // the application's desktop entry
};

struct ApplicationsSnapshot {
  std::vector<RunningApplication> running;
  std::optional<std::uint32_t> frontmost_pid;
};

// Launches, then terminations, then a frontmost change, between two snapshots.
std::vector<AppEvent> diff_snapshots(const ApplicationsSnapshot& before,
                                     const ApplicationsSnapshot& after);

// The pid of the last application other than this process that came to the
// front; 0 until one does. Read by the selection reader, written only here.
std::atomic<std::int32_t>& last_external_frontmost_pid();

inline constexpr std::chrono::seconds kWatchInterval{1};

class AppWatcher : public std::enable_shared_from_this<AppWatcher> {
 public:
  using SnapshotSource = std::function<std::optional<ApplicationsSnapshot>()>;

  AppWatcher(SnapshotSource source, std::shared_ptr<host::TimerService> timers,
             std::int32_t own_pid);
  ~AppWatcher();

  // Takes the first snapshot and compares again every kWatchInterval. Once.
  kelvo::Expected<void, kelvo::AppError> start(std::shared_ptr<AppEventHub> hub);
  // One comparison now (the timer's work).
  void poll();

 private:
  void schedule();

  SnapshotSource source_;
  std::shared_ptr<host::TimerService> timers_;
  std::int32_t own_pid_;
  std::shared_ptr<AppEventHub> hub_;
  std::mutex mutex_;
  std::optional<ApplicationsSnapshot> previous_;
  bool started_ = false;
};

}  // namespace kelvo::app_events
