#pragma once
// An executor that runs what it is given one at a time, in order, on an
// io_context's threads: a strand whose state is its own. Asio's strands keep
// a pointer into their io_context, which a strand's destructor uses; a copy
// of this one held past the context (a completion a child's reactor still
// keeps once the runtime has gone) only frees its own queue.
//
// A coroutine task runs on one of these so that the branches of a race
// inside it (awaitable operators) never run at the same time: the winner
// cancels the loser by emitting on a slot the loser may be filling at that
// moment, which is only sound between two of the loser's steps.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>

#include "worker_step.h"

namespace kelvo::host {

class SerialExecutor {
 public:
  using Inner = boost::asio::io_context::executor_type;

  explicit SerialExecutor(Inner inner)
      : queue_(std::make_shared<Queue>()), inner_(std::move(inner)) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return inner_.context();
  }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    if (never_blocking_) return boost::asio::execution::blocking.never;
    return boost::asio::execution::blocking.possibly;
  }
  // Posting never runs the function in the caller; dispatching does, when
  // the caller is this executor's current step, or a thread of the pool
  // while nothing of this executor is queued or running, as with Asio's
  // strands (a coroutine's first step is dispatched, and must not wait
  // behind a turn).
  SerialExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept {
    SerialExecutor never = *this;
    never.never_blocking_ = true;
    return never;
  }
  SerialExecutor require(boost::asio::execution::blocking_t::possibly_t) const noexcept {
    SerialExecutor possibly = *this;
    possibly.never_blocking_ = false;
    return possibly;
  }

  template <class Function>
  void execute(Function&& function) const {
    if (!never_blocking_ && running_here() == queue_.get()) {
      std::decay_t<Function> now(std::forward<Function>(function));
      std::move(now)();
      return;
    }
    auto job = std::make_unique<Held<std::decay_t<Function>>>(std::forward<Function>(function));
    {
      const std::lock_guard lock(queue_->mutex);
      queue_->jobs.push_back(std::move(job));
      if (queue_->scheduled) return;
      queue_->scheduled = true;
    }
    // Posted, every I/O completion that resumes a task would wake another
    // worker and move the task to it.
    if (!never_blocking_) {
      boost::asio::dispatch(inner_, Drain(queue_, inner_));
      return;
    }
    schedule(queue_, inner_);
  }

  friend bool operator==(const SerialExecutor& a, const SerialExecutor& b) noexcept {
    return a.queue_ == b.queue_ && a.never_blocking_ == b.never_blocking_;
  }
  friend bool operator!=(const SerialExecutor& a, const SerialExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <class Function>
  struct Held final : Job {
    explicit Held(Function f) : function(std::move(f)) {}
    void run() override { std::move(function)(); }
    Function function;
  };
  struct Queue {
    std::mutex mutex;
    std::deque<std::unique_ptr<Job>> jobs;
    bool scheduled = false;  // a drain is posted or running
  };

  // The queue whose step this thread is running, if any.
  static const Queue*& running_here() {
    thread_local const Queue* running = nullptr;
    return running;
  }

  // Runs what is queued now, then yields the worker to other work before
  // what arrived meanwhile. Destroyed unrun (the io_context going with it
  // pending), it destroys what is queued, and what that queues in turn, as
  // the context does with its own handlers: the jobs hold this queue, and
  // would otherwise keep each other alive.
  struct Drain {
    std::shared_ptr<Queue> queue;
    Inner inner;

    Drain(std::shared_ptr<Queue> q, Inner i) : queue(std::move(q)), inner(std::move(i)) {}
    Drain(Drain&&) noexcept = default;
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    Drain& operator=(Drain&&) = delete;
    ~Drain() {
      if (!queue) return;
      for (;;) {
        std::deque<std::unique_ptr<Job>> dropped;
        {
          const std::lock_guard lock(queue->mutex);
          dropped.swap(queue->jobs);
          if (dropped.empty()) {
            queue->scheduled = false;
            return;
          }
        }
      }
    }

    void operator()() {
      const WorkerStep step;
      auto held = std::move(queue);
      std::deque<std::unique_ptr<Job>> batch;
      {
        const std::lock_guard lock(held->mutex);
        batch.swap(held->jobs);
      }
      const Queue* outer = std::exchange(running_here(), held.get());
      for (auto& job : batch) {
        job->run();
        job.reset();  // its captures go before the next job runs
      }
      running_here() = outer;
      {
        const std::lock_guard lock(held->mutex);
        if (held->jobs.empty()) {
          held->scheduled = false;
          return;
        }
      }
      schedule(std::move(held), inner);
    }
  };

  static void schedule(std::shared_ptr<Queue> queue, Inner inner) {
    boost::asio::post(inner, Drain(std::move(queue), inner));
  }

  std::shared_ptr<Queue> queue_;
  Inner inner_;
  bool never_blocking_ = false;
};

}  // namespace kelvo::host
