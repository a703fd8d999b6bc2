#pragma once
// The calendar area: the store, the one worker every store call runs on,
// and each call's deadline. A command queues its work and awaits the answer
// holding no thread; work whose caller has given up is dropped, unrun when
// it is still queued and unanswered when it finishes late.
//
// Settings: KELVO_CALENDAR_ROOT (the vdir tree, default
// $XDG_DATA_HOME/calendars). For tests: KELVO_CALENDAR_STORE ("memory": the in-memory
// store, managed for the test to fill), KELVO_CALENDAR_DEADLINE_MS (each call, default
// 300 s), KELVO_CALENDAR_PROMPT_WAIT_MS (the access prompt, 300 s),
// KELVO_CALENDAR_FETCH_WAIT_MS (the reminders fetch, 60 s) and
// KELVO_CALENDAR_QUEUE (the worker's queue, 256 calls).

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/calendar.h"
#include "kelvo/platform/calendar_worker.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
class TimerService;
}  // namespace kelvo::host

namespace kelvo::calendar {

using CalendarResult = Expected<kelvo::Json, platform::PlatformError>;
using CalendarJob = std::function<CalendarResult(platform::calendar::CalendarStore&,
                                                 const platform::calendar::CalendarWaits&)>;

struct CalendarOptions {
  std::chrono::nanoseconds deadline{std::chrono::seconds(300)};
  platform::calendar::CalendarWaits waits;
  std::size_t queue_capacity = 256;
};

class CalendarService {
 public:
  // Without a store every call answers that there are no calendars here.
  CalendarService(std::shared_ptr<platform::calendar::CalendarStore> store,
                  std::shared_ptr<host::TimerService> timers, CalendarOptions options);

  bool has_store() const { return store_ != nullptr; }

  // The job's answer, or the deadline's, the full queue's or the guard's error.
  boost::asio::awaitable<CalendarResult> on_worker(CalendarJob job);

 private:
  void start(CalendarJob job, std::function<void(CalendarResult)> done);

  std::shared_ptr<platform::calendar::CalendarStore> store_;
  std::shared_ptr<host::TimerService> timers_;
  CalendarOptions options_;
  std::shared_ptr<platform::calendar::CalendarWorker> worker_;
};

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::calendar
