/*
 * Checks how jobs are timed, replaced and ended. A registered job starts as a task on the
 * executor, waits its first delay on the timer service, runs, and waits its interval again once
 * the run has ended. Most tests use an inline executor and a manual clock, so advancing the timers
 * runs the jobs on the test's thread at exact seconds. The last two swap the executor, first for a
 * plain queue and then for a real runtime with several threads.
 */
#include "kelvo/host/scheduler.h"

#include <condition_variable>

#include "inline_executor.h"
#include "kelvo/host/async_runtime.h"

namespace kelvo::host {
namespace {

using namespace std::chrono_literals;

// Tasks run at once on the posting thread, so jobs advance with the manual clock alone.
using testing::InlineExecutor;

// Members are built in this order and destroyed in reverse, so the scheduler goes before the
// executor and timers it was built from, and the timers before their clock.
struct SchedulerTest : ::testing::Test {
  ManualClock clock;
  ManualTimerService timers{clock};
  InlineExecutor executor;
  Scheduler scheduler{executor, timers};

  // The manual clock starts at zero, so this is the number of seconds advanced so far.
  long seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  }
  // The body keeps a reference to runs, so the vector must still exist whenever the timers are
  // advanced.
  Job::Body count_into(std::vector<long>& runs) {
    return [this, &runs] { runs.push_back(seconds()); };
  }
};

TEST_F(SchedulerTest, EmptySnapshot) { EXPECT_TRUE(scheduler.snapshot().empty()); }

TEST_F(SchedulerTest, RunAfterFirstDelayThenEveryIntervalAfterTheRunEnds) {
  // A 10 s run with 60 s first delay and 60 s interval starts at 60, 130, 200.
  std::vector<long> starts;
  // This form of body gets a Done to call, and the run lasts until then, not until the body
  // returns. Started at 60, it is done at 70; 60 s later is 130, done at 140, and the next start
  // is 200. Counting the interval from the starts would give 60, 120, 180.
  scheduler.register_job(Job::fixed_interval("slow", 60s, 60s, [&](Job::Done done) {
    starts.push_back(seconds());
    timers.schedule_after(10s, done);
  }));
  timers.advance(59s);
  EXPECT_TRUE(starts.empty());
  // Brings the total to exactly 200 s, so the third start, due at that very instant, is included.
  timers.advance(200s - 59s);
  EXPECT_EQ(starts, (std::vector<long>{60, 130, 200}));
}

TEST_F(SchedulerTest, ReplacingDuringTheFirstDelayMeansTheOldJobNeverRuns) {
  std::vector<long> old_runs, new_runs;
  scheduler.register_job(Job::fixed_interval("job", 60s, 60s, count_into(old_runs)));
  timers.advance(30s);
  // The new job's delay counts from its own registration at 30 s, so it first runs at 90. The old
  // one would have run at 60, and the name appears once in the snapshot.
  scheduler.register_job(Job::fixed_interval("job", 60s, 60s, count_into(new_runs)));
  timers.advance(200s);
  EXPECT_TRUE(old_runs.empty());
  EXPECT_EQ(new_runs, (std::vector<long>{90, 150, 210}));
  EXPECT_EQ(scheduler.snapshot(), (std::vector<std::string>{"job"}));
}

TEST_F(SchedulerTest, ReplacingDuringARunLetsItFinishButNotRunAgain) {
  std::vector<long> old_runs;
  Job::Done finish_old;
  scheduler.register_job(Job::fixed_interval("job", 10s, 10s, [&](Job::Done done) {
    old_runs.push_back(seconds());
    // Keeps the first run open past the replacement, since the run ends when this is called.
    finish_old = done;
  }));
  timers.advance(10s);
  ASSERT_EQ(old_runs.size(), 1u);
  std::vector<long> new_runs;
  scheduler.register_job(Job::fixed_interval("job", 5s, 10s, count_into(new_runs)));
  // Ending the old run at 10 s must not start its interval, or it would run again at 20. The new
  // job was registered at 10 with a 5 s delay, hence 15, 25 and 35.
  finish_old();
  timers.advance(30s);
  EXPECT_EQ(old_runs.size(), 1u);
  EXPECT_EQ(new_runs, (std::vector<long>{15, 25, 35}));
}

TEST_F(SchedulerTest, SnapshotIsSortedByteWise) {
  for (const char* name : {"shell-gc", "app-update-check", "notification-gc",
                           "extension-update-check", "app-update-idle-restart", "Zeta"}) {
    scheduler.register_job(Job::fixed_interval(name, 60s, 60s, [] {}));
  }
  // Upper-case letters come before lower-case ones in byte order, so "Zeta" leads although a
  // dictionary would put it last.
  EXPECT_EQ(get_scheduler_snapshot(scheduler),
            (std::vector<std::string>{"Zeta", "app-update-check", "app-update-idle-restart",
                                      "extension-update-check", "notification-gc", "shell-gc"}));
}

TEST_F(SchedulerTest, AThrowingRunEndsItsJobButKeepsTheName) {
  int runs = 0;
  scheduler.register_job(Job::fixed_interval("flaky", 1s, 1s, [&] {
    // Counted before the throw, so the single run is the one at 1 s that failed. The exception
    // does not reach the timers: the other job still runs at seconds 1 to 5.
    ++runs;
    throw std::runtime_error("boom");
  }));
  std::vector<long> other;
  scheduler.register_job(Job::fixed_interval("other", 1s, 1s, count_into(other)));
  timers.advance(5s);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(other.size(), 5u);
  EXPECT_EQ(scheduler.snapshot(), (std::vector<std::string>{"flaky", "other"}));
}

TEST(SchedulerOnRuntime, JobsRunOnTheExecutorTheyWereGiven) {
  ManualClock clock;
  ManualTimerService timers(clock);
  std::vector<std::function<void()>> queued;
  struct Queue final : TaskExecutor {
    std::vector<std::function<void()>>& tasks;
    explicit Queue(std::vector<std::function<void()>>& tasks) : tasks(tasks) {}
    // Only stores the task, so the test decides when the scheduler's work happens.
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  } executor(queued);
  Scheduler scheduler(executor, timers);
  int runs = 0;
  scheduler.register_job(Job::fixed_interval("job", 1s, 1s, [&] { ++runs; }));
  ASSERT_EQ(queued.size(), 1u);  // the job's loop starts as a task
  // The loop task has not run yet, so no delay is pending and this second counts for nothing. The
  // delay starts in the first drain at 1 s and ends at 2 s.
  timers.advance(1s);
  EXPECT_EQ(runs, 0);  // nothing runs until the executor runs it
  auto drain = [&] {
    while (!queued.empty()) {
      // A task may post more tasks, which would grow the vector being walked. The batch is
      // therefore moved out first, and the outer loop picks up whatever was added.
      auto tasks = std::move(queued);
      queued.clear();
      for (auto& task : tasks) task();
    }
  };
  drain();  // starts the first delay
  timers.advance(1s);
  drain();
  EXPECT_EQ(runs, 1);
}

TEST(SchedulerOnRuntime, RunsOfOneJobNeverOverlapOnAMultiThreadRuntime) {
  AsyncRuntime runtime({.worker_threads = 4, .blocking_threads = 1});
  SystemTimerService timers(runtime);
  std::mutex mutex;
  std::condition_variable enough;
  int runs = 0;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    // The scheduler lives in this inner block so that it is gone before the result is read, while
    // the runtime and timers outlive it.
    Scheduler scheduler(runtime, timers);
    scheduler.register_job(Job::fixed_interval("tight", 0s, 0s, [&] {
      // The increment returns the value before it, so anything but 0 means another run was inside
      // at that moment. With no delay and four workers, a next run started early would have a good
      // chance to show.
      if (running++ != 0) overlapped = true;
      running--;
      std::lock_guard lock(mutex);
      if (++runs == 200) enough.notify_all();
    }));
    // Declared after the scheduler, so it is released before the scheduler is destroyed and a run
    // waiting for the mutex can go on.
    std::unique_lock lock(mutex);
    // Runs continue after the notification, so the condition accepts more than 200.
    enough.wait(lock, [&] { return runs >= 200; });
  }
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace kelvo::host
