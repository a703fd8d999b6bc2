#pragma once
// A lock that is handed over first come, first served: a release passes it
// straight to the oldest waiter, so no later caller slips in between.
// Waiters may block a thread (`wait`, for blocking-pool work) or suspend a
// coroutine (`await_gate`, which holds no thread and resumes on the
// coroutine's executor, never inside the releaser's call). Thread-safe.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace kelvo::host {

class FifoGate {
 public:
  // Runs `resume` once the lock is the caller's: at once when it is free.
  void enqueue(std::function<void()> resume) {
    {
      std::lock_guard lock(mutex_);
      if (held_) {
        waiters_.push_back(std::move(resume));
        return;
      }
      held_ = true;
    }
    resume();
  }

  // Takes the lock only when it is free this instant; never waits.
  bool try_enter() {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  // Blocks the calling thread until the lock is its own.
  void wait() {
    std::promise<void> granted;
    auto ready = granted.get_future();
    enqueue([&granted] { granted.set_value(); });
    ready.wait();
  }

  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

namespace detail {

// Holds only a pointer to the gate: g++ 12 destroys non-trivial arguments of
// an Asio initiation twice.
struct StartWaiting {
  const std::shared_ptr<FifoGate>* gate;

  template <class Handler>
  void operator()(Handler handler) const {
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto executor = boost::asio::get_associated_executor(*shared);
    (*gate)->enqueue([shared, executor] {
      boost::asio::post(executor, [shared]() mutable { std::move (*shared)(); });
    });
  }
};

}  // namespace detail

// Suspends until the lock is the caller's; the caller releases it.
inline boost::asio::awaitable<void> await_gate(std::shared_ptr<FifoGate> gate) {
  auto waiting = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
      detail::StartWaiting{&gate}, boost::asio::use_awaitable);
  co_await std::move(waiting);
}

}  // namespace kelvo::host
