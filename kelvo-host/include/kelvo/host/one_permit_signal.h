#pragma once
// A wake-up signal that keeps at most one permit: a notify while nobody
// waits is stored (never more than one), and the next wait takes it at once;
// a notify while tasks wait wakes exactly the oldest of them. A wait ends on
// the signal, at its deadline, or when its task is cancelled, and a
// cancelled or timed-out waiter never swallows a later notify. Thread-safe.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "kelvo/host/await_callback.h"
#include "kelvo/host/timed_wait.h"

namespace kelvo::host {

enum class SignalWait { Signalled, TimedOut, Cancelled };

class OnePermitSignal : public std::enable_shared_from_this<OnePermitSignal> {
 public:
  void notify() {
    std::shared_ptr<Waiter> woken;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        permit_ = true;
        return;
      }
      woken = std::move(waiters_.front());
      waiters_.pop_front();
    }
    woken->deadline.cancel();
    woken->resume(SignalWait::Signalled);
  }

  // Calls `resume` once with how the wait ended. The returned cancel step
  // ends the wait with Cancelled unless it ended already.
  std::function<void()> start_wait(Completion<SignalWait> resume, TimerService& timers,
                                   std::chrono::nanoseconds timeout) {
    auto waiter = std::make_shared<Waiter>();
    waiter->resume = std::move(resume);
    {
      std::lock_guard lock(mutex_);
      if (permit_) {
        permit_ = false;
        waiter->resume(SignalWait::Signalled);
        return [] {};
      }
      waiters_.push_back(waiter);
    }
    std::weak_ptr<OnePermitSignal> self = weak_from_this();
    std::weak_ptr<Waiter> weak = waiter;
    waiter->deadline = schedule_deadline(timers, timeout, [self, weak] {
      if (auto signal = self.lock()) signal->end_wait(weak, SignalWait::TimedOut);
    });
    return [self, weak] {
      if (auto signal = self.lock()) signal->end_wait(weak, SignalWait::Cancelled);
    };
  }

  bool has_permit() const {
    std::lock_guard lock(mutex_);
    return permit_;
  }

 private:
  struct Waiter {
    Completion<SignalWait> resume;
    TimerHandle deadline;
  };

  void end_wait(const std::weak_ptr<Waiter>& weak, SignalWait how) {
    std::shared_ptr<Waiter> ended;
    {
      std::lock_guard lock(mutex_);
      const auto waiter = weak.lock();
      if (!waiter) return;
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (*it == waiter) {
          ended = std::move(*it);
          waiters_.erase(it);
          break;
        }
      }
    }
    if (!ended) return;  // signalled already
    ended->deadline.cancel();
    ended->resume(how);
  }

  mutable std::mutex mutex_;
  bool permit_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Suspends until the signal, the deadline or the task's cancellation.
inline boost::asio::awaitable<SignalWait> await_signal(std::shared_ptr<OnePermitSignal> signal,
                                                       TimerService& timers,
                                                       std::chrono::nanoseconds timeout) {
  auto cancel = std::make_shared<std::function<void()>>();
  auto waited = await_callback<SignalWait>(
      [signal, &timers, timeout, cancel](Completion<SignalWait> resume) {
        *cancel = signal->start_wait(std::move(resume), timers, timeout);
      },
      [cancel] {
        if (*cancel) (*cancel)();
      });
  const SignalWait how = co_await std::move(waited);
  co_return how;
}

}  // namespace kelvo::host
