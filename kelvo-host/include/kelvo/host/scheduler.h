#pragma once
// Named periodic background jobs. A job waits its first delay after it is
// registered, runs, then waits its interval after each run ends and runs
// again, for as long as the process lives; runs of one job never overlap.
// Registering a job under a taken name replaces the earlier job: the
// earlier one never starts another run (one in progress finishes).
//
// Jobs start as tasks on the executor (the async runtime) and wait on the
// timer service, so tests drive them with a manual clock. An exception
// escaping a run is logged and ends that job for good; its name stays listed.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/host/ipc_message.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::host {

class Job {
 public:
  // Ends one run; may be called from any thread, once.
  using Done = std::function<void()>;
  // Starts a fresh run each time it is called and calls `done` when the run
  // has finished (possibly later, on another thread).
  using AsyncBody = std::function<void(Done done)>;
  // A run that finishes when the function returns.
  using Body = std::function<void()>;

  static Job fixed_interval(std::string name, std::chrono::nanoseconds first_delay,
                            std::chrono::nanoseconds interval, Body body);
  static Job fixed_interval(std::string name, std::chrono::nanoseconds first_delay,
                            std::chrono::nanoseconds interval, AsyncBody body);

  const std::string& name() const { return name_; }
  std::chrono::nanoseconds first_delay() const { return first_delay_; }
  std::chrono::nanoseconds interval() const { return interval_; }

 private:
  friend class Scheduler;
  Job(std::string name, std::chrono::nanoseconds first_delay, std::chrono::nanoseconds interval,
      AsyncBody body);

  std::string name_;
  std::chrono::nanoseconds first_delay_;
  std::chrono::nanoseconds interval_;
  AsyncBody body_;
};

class Scheduler {
 public:
  Scheduler(TaskExecutor& executor, TimerService& timers);
  // Cancels every job (the runtime outlives nothing here).
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the job and records it, replacing (cancelling) a job of the same name.
  void register_job(Job job);
  // The registered names, sorted ascending by byte order.
  std::vector<std::string> snapshot() const;

  struct JobTask;

 private:
  TaskExecutor& executor_;
  TimerService& timers_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<JobTask>> jobs_;
};

// The names of the registered jobs, sorted.
std::vector<std::string> get_scheduler_snapshot(const Scheduler& scheduler);

}  // namespace kelvo::host
