#include "kelvo/calendar/calendar.h"

#include <mutex>

#include "kelvo/host/await_callback.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::calendar {

namespace {

using platform::PlatformError;

// The first of the job's answer and the deadline wins; the other is dropped.
class CalendarCallOnce {
 public:
  explicit CalendarCallOnce(std::function<void(CalendarResult)> done) : done_(std::move(done)) {}

  void answer(CalendarResult result) {
    std::function<void(CalendarResult)> done;
    host::TimerHandle timer;
    {
      std::lock_guard lock(mutex_);
      if (!done_) return;
      done = std::move(done_);
      done_ = nullptr;
      timer = timer_;
    }
    timer.cancel();
    done(std::move(result));
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return !done_;
  }
  void set_timer(host::TimerHandle timer) {
    std::lock_guard lock(mutex_);
    timer_ = std::move(timer);
  }

 private:
  std::mutex mutex_;
  std::function<void(CalendarResult)> done_;
  host::TimerHandle timer_;
};

// A fault that escapes the store's own code becomes an error, never a crash of the worker.
CalendarResult guarded(const CalendarJob& job, platform::calendar::CalendarStore& store,
                       const platform::calendar::CalendarWaits& waits) {
  try {
    return job(store, waits);
  } catch (...) {
    return Unexpected(PlatformError::os_api("EventKit call panicked"));
  }
}

}  // namespace

CalendarService::CalendarService(std::shared_ptr<platform::calendar::CalendarStore> store,
                                 std::shared_ptr<host::TimerService> timers,
                                 CalendarOptions options)
    : store_(std::move(store)),
      timers_(std::move(timers)),
      options_(options),
      worker_(std::make_shared<platform::calendar::CalendarWorker>(options.queue_capacity)) {}

boost::asio::awaitable<CalendarResult> CalendarService::on_worker(CalendarJob job) {
  auto waiting = host::await_callback<CalendarResult>(
      [this, job = std::move(job)](host::Completion<CalendarResult> done) mutable {
        start(std::move(job), std::move(done));
      });
  CalendarResult result = co_await std::move(waiting);
  co_return result;
}

void CalendarService::start(CalendarJob job, std::function<void(CalendarResult)> done) {
  if (!store_) {
    done(Unexpected(PlatformError::unsupported("calendars are not available on this system")));
    return;
  }
  auto call = std::make_shared<CalendarCallOnce>(std::move(done));
  call->set_timer(timers_->schedule_after(options_.deadline, [call] {
    call->answer(Unexpected(PlatformError::os_api("EventKit did not respond in time")));
  }));
  const bool queued = worker_->post(
      [call, job = std::move(job), store = store_, waits = options_.waits] {
        if (call->answered()) return;  // its caller gave up while it was queued
        call->answer(guarded(job, *store, waits));
      },
      [call] { return call->answered(); });
  if (!queued)
    call->answer(Unexpected(PlatformError::os_api("could not start EventKit worker: queue full")));
}

}  // namespace kelvo::calendar
