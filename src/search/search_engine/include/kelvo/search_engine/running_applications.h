#pragma once
// The bundle ids of the running applications for the launcher's rows. The
// presence service's snapshot (a walk of /proc) is taken off the keystroke:
// a call answers the last snapshot and, when it is older than a second, has
// a fresh one taken on the blocking pool. Only the very first call waits.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "kelvo/base/clock.h"

namespace kelvo::host {
class TaskExecutor;
}
namespace kelvo::platform {
class AppPresenceQuery;
}

namespace kelvo::search_engine {

using RunningKeys = std::unordered_set<std::string>;

class RunningApplications : public std::enable_shared_from_this<RunningApplications> {
 public:
  // Make with std::make_shared: refreshes hold a weak reference.
  RunningApplications(std::shared_ptr<const Clock> clock, host::TaskExecutor& blocking);

  std::shared_ptr<const RunningKeys> running_keys(
      std::shared_ptr<platform::AppPresenceQuery> presence);

 private:
  static std::shared_ptr<const RunningKeys> take_snapshot(platform::AppPresenceQuery& presence);

  std::shared_ptr<const Clock> clock_;
  host::TaskExecutor& blocking_;
  std::mutex mutex_;
  std::shared_ptr<const RunningKeys> snapshot_;
  Clock::Monotonic taken_at_{};
  bool refreshing_ = false;
};

}  // namespace kelvo::search_engine
