#pragma once
// The async runtime's workers. Each thread runs an io_context of its own, and
// a task stays on the worker it was handed to, with the I/O objects it makes.
// With one context shared by every worker, each step a worker queued (an I/O
// completion, a coroutine's resumption) woke another, so a request passed
// between three threads, and on an idle machine each woken core took tens of
// microseconds to start.
//
// A new task goes to the worker with the fewest tasks under way, the first of
// them on a tie: light work keeps to one warm thread, a burst spreads over all.
//
// A worker may be held in one step for long: a synchronous command blocks its
// thread on locks, the database, or the end of work another task does (an
// update lock an install holds, a WebSocket's close). That other task may be
// on the same worker, so a watcher looks at every worker a few times a second,
// and a worker seen in the same step twice gets a stand-in thread that runs
// its other tasks until the step ends.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>
#include <vector>

#include "kelvo/base/guarded_work.h"
#include "kelvo/host/ipc_message.h"
#include "worker_step.h"

namespace kelvo::host {

// Runs a task of the runtime's: what it throws is logged, and its thread lives on.
inline void run_guarded(const std::function<void()>& task,
                        std::source_location where = std::source_location::current()) {
  kelvo::run_logging_failure("kelvo::host", "[async_runtime] task", task, where);
}

// Joins the thread, or detaches it when it is the caller's own: stopping from
// one of a pool's tasks, that thread ends on its own.
void join_unless_own(std::thread& thread);

class WorkerSet final : public TaskExecutor {
 public:
  // How often the watcher looks; a step seen twice is held.
  static constexpr std::chrono::milliseconds kWatchPeriod{100};

  // A worker's tasks under way, from the hand-over until the task, or what
  // holds it, is gone. Shared: a completion kept outside may outlive the runtime.
  using Load = std::shared_ptr<std::atomic<std::size_t>>;

  // One unit of a worker's load, let go when destroyed.
  class Counted {
   public:
    explicit Counted(Load load);
    Counted(Counted&& other) noexcept = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) = delete;
    ~Counted();

   private:
    Load load_;
  };

  struct Handed {
    boost::asio::io_context::executor_type executor;
    Counted counted;
  };

  explicit WorkerSet(std::size_t threads);
  ~WorkerSet() override;
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  void post(std::function<void()> task) override;
  // The least loaded worker's executor, that load counted while the hold lives.
  Handed hand_over();
  // Idempotent; from one of the workers' own tasks, it cannot wait for that thread.
  void stop();

 private:
  // An io_context whose owner empties its queue before any context goes: a
  // step queued on one may hold the work count of another.
  struct OwnContext : boost::asio::io_context {
    void shut_down() { shutdown(); }
  };
  struct Worker {
    OwnContext context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        boost::asio::make_work_guard(context)};
    Load load = std::make_shared<std::atomic<std::size_t>>(0);
    StepBegan step_began{0};
    std::thread thread;
    // The watcher's own.
    std::int64_t seen_began = 0;
    std::thread stand_in;
    std::atomic<bool> standing_in{false};
  };

  void watch();
  void stand_in_for(Worker& worker, std::int64_t began);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex watch_mutex_;
  std::condition_variable watch_stop_;
  bool stopping_ = false;  // under watch_mutex_
  std::thread watcher_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

}  // namespace kelvo::host
