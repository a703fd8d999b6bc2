/*
 * Runs named jobs repeatedly on an executor, with timers supplying the pauses. Each job is a
 * JobTask that cycles through wait() and run(), and the next wait begins only when the body calls
 * done. The scheduler's table maps a name to its current task; replacing a job or destroying the
 * scheduler cancels tasks but does not wait for a body that is running.
 */
#include "kelvo/host/scheduler.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "kelvo/base/log.h"
#include "kelvo/base/panic.h"

namespace kelvo::host {

Job::Job(std::string name, std::chrono::nanoseconds first_delay, std::chrono::nanoseconds interval,
         AsyncBody body)
    : name_(std::move(name)),
      first_delay_(first_delay),
      interval_(interval),
      body_(std::move(body)) {}

Job Job::fixed_interval(std::string name, std::chrono::nanoseconds first_delay,
                        std::chrono::nanoseconds interval, AsyncBody body) {
  return Job(std::move(name), first_delay, interval, std::move(body));
}

Job Job::fixed_interval(std::string name, std::chrono::nanoseconds first_delay,
                        std::chrono::nanoseconds interval, Body body) {
  // Adapts a plain body: done follows once it returns. If it throws, done is skipped and run()
  // ends the job.
  return Job(std::move(name), first_delay, interval, [body = std::move(body)](Done done) {
    body();
    done();
  });
}

// One job's loop: wait, run, wait the interval, run, ... until cancelled.
struct Scheduler::JobTask : std::enable_shared_from_this<Scheduler::JobTask> {
  JobTask(Job job, TaskExecutor& executor, TimerService& timers)
      : job(std::move(job)), executor(executor), timers(timers) {}

  void start() {
    // The captured pointer keeps the task alive while it is queued, even after the scheduler has
    // dropped it.
    executor.post([self = shared_from_this()] { self->wait(self->job.first_delay()); });
  }

  void cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    pending_timer.cancel();
  }

  void wait(std::chrono::nanoseconds delay) {
    std::lock_guard lock(mutex);
    // Checked under the same mutex that cancel() takes, so no timer can be armed after a
    // cancellation.
    if (cancelled) return;
    pending_timer = timers.schedule_after(
        delay, [self = shared_from_this()] { self->executor.post([self] { self->run(); }); });
  }

  void run() {
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
    }
    // One flag per run: a second call to done is ignored, as it would start a second loop for the
    // same job.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto done = [self = shared_from_this(), finished] {
      if (finished->exchange(true)) return;
      // The interval counts from completion, not from the start: a 2 s body with a 10 s interval
      // starts about every 12 s.
      self->wait(self->job.interval());
    };
    try {
      job.body_(done);
    } catch (const std::exception& error) {
      kelvo::report_panic(std::current_exception());
      end_after_failure(*finished, error.what());
    } catch (...) {
      kelvo::report_panic(std::current_exception());
      end_after_failure(*finished, "non-standard exception");
    }
  }

  void end_after_failure(std::atomic<bool>& finished, const std::string& what) {
    kelvo::log_error("kelvo::host", "[scheduler] job " + job.name() + " failed and stops: " + what);
    // Stops a done callback that the failed body handed elsewhere from arming the next run.
    // cancel() covers the case where done was called before the throw and the timer is already
    // set.
    finished = true;
    cancel();
  }

  Job job;
  // Both references are used by tasks that can outlive the scheduler, so the executor and timers
  // must outlive those tasks.
  TaskExecutor& executor;
  TimerService& timers;
  std::mutex mutex;
  bool cancelled = false;
  TimerHandle pending_timer;
};

Scheduler::Scheduler(TaskExecutor& executor, TimerService& timers)
    : executor_(executor), timers_(timers) {}

Scheduler::~Scheduler() {
  std::lock_guard lock(mutex_);
  for (auto& [name, task] : jobs_) task->cancel();
}

void Scheduler::register_job(Job job) {
  auto task = std::make_shared<JobTask>(std::move(job), executor_, timers_);
  // The job starts before the table is touched, so registration never fails
  // to start it.
  task->start();
  std::shared_ptr<JobTask> replaced;
  {
    std::lock_guard lock(mutex_);
    auto [slot, inserted] = jobs_.try_emplace(task->job.name(), task);
    // The name is taken, so the newer task gets the slot and the older one is cancelled below,
    // after the table lock is released.
    if (!inserted) {
      replaced = std::move(slot->second);
      slot->second = task;
    }
  }
  if (replaced) replaced->cancel();
}

std::vector<std::string> Scheduler::snapshot() const {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    names.reserve(jobs_.size());
    for (const auto& [name, task] : jobs_) names.push_back(name);
  }
  // Sorted so the result does not depend on the table's own order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> get_scheduler_snapshot(const Scheduler& scheduler) {
  return scheduler.snapshot();
}

}  // namespace kelvo::host
