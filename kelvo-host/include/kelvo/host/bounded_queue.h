/*
 * Producers and the consumer meet under one mutex: each operation decides its outcome there, moves
 * out the callbacks it must run, and calls them after unlocking, so a resumed side may call
 * straight back into the queue. A push is stored, parked or refused; a pop takes the oldest value
 * and admits the oldest parked push into the room. The coroutine wrappers at the end turn these
 * callback steps into awaits.
 */
#pragma once
// A queue with room for a fixed number of values between any number of
// producers and one consumer. A push waits for room (in arrival order) until
// its deadline; a pop waits for a value; closing ends every wait: pushes
// fail, and the consumer gets nothing once the values are taken. Thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "kelvo/host/await_callback.h"
#include "kelvo/host/timed_wait.h"

namespace kelvo::host {

// With any result but Pushed the value never entered the queue and is gone, since the push took it
// over.
enum class PushResult { Pushed, TimedOut, Closed, Cancelled };

template <class T>
class BoundedQueue : public std::enable_shared_from_this<BoundedQueue<T>> {
 public:
  // The queue must be owned by a shared_ptr: deadlines and cancel steps reach it through
  // weak_from_this.
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Calls `resume` once; the returned step cancels a push still waiting.
  std::function<void()> start_push(T value, Completion<PushResult> resume, TimerService& timers,
                                   std::chrono::nanoseconds timeout) {
    Completion<std::optional<T>> popper;
    std::optional<T> handed;
    std::shared_ptr<Pusher> waiting;
    bool closed = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        closed = true;
      } else if (values_.size() < capacity_) {
        values_.push_back(std::move(value));
        // A pop parks only while no value is stored, so the front taken here is the value just
        // pushed.
        if (popper_) {
          popper = std::move(popper_);
          popper_ = nullptr;
          handed = std::move(values_.front());
          values_.pop_front();
        }
      } else {
        waiting = std::make_shared<Pusher>(Pusher{std::move(value), std::move(resume), {}});
        pushers_.push_back(waiting);
      }
    }
    if (closed) {
      resume(PushResult::Closed);
      return [] {};
    }
    if (!waiting) {
      if (popper) popper(std::move(handed));
      resume(PushResult::Pushed);
      return [] {};
    }
    // Weak references keep a pending timer or a kept cancel step from prolonging the life of the
    // queue or of a finished push.
    std::weak_ptr<BoundedQueue> self = this->weak_from_this();
    std::weak_ptr<Pusher> weak = waiting;
    auto deadline = schedule_deadline(timers, timeout, [self, weak] {
      if (auto queue = self.lock()) queue->end_push(weak, PushResult::TimedOut);
    });
    {
      std::lock_guard lock(mutex_);
      waiting->deadline = deadline;
    }
    return [self, weak] {
      if (auto queue = self.lock()) queue->end_push(weak, PushResult::Cancelled);
    };
  }

  // Calls `resume` once with the next value, or nothing once closed and empty.
  void start_pop(Completion<std::optional<T>> resume) {
    std::optional<T> value;
    std::shared_ptr<Pusher> admitted;
    {
      std::lock_guard lock(mutex_);
      if (values_.empty() && !closed_) {
        // There is one slot, so a second pop must not start while one is parked.
        popper_ = std::move(resume);
        return;
      }
      if (!values_.empty()) {
        value = std::move(values_.front());
        values_.pop_front();
        // With capacity 2, values a and b stored and c parked, a pop returns a and admits c,
        // leaving b and c.
        admitted = admit_one();
      }
    }
    if (admitted) finish_admitted(admitted);
    resume(std::move(value));
  }

  void close() {
    std::deque<std::shared_ptr<Pusher>> refused;
    Completion<std::optional<T>> popper;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      // Parked pushes lose their values, while stored values stay for later pops.
      refused.swap(pushers_);
      if (values_.empty()) {
        popper = std::move(popper_);
        popper_ = nullptr;
      }
    }
    for (auto& pusher : refused) {
      pusher->deadline.cancel();
      pusher->resume(PushResult::Closed);
    }
    if (popper) popper(std::nullopt);
  }

  // Parked pushes are not counted.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  // Whoever takes a Pusher out of pushers_ under the lock is the one to call its resume, which
  // keeps that to a single call.
  struct Pusher {
    T value;
    Completion<PushResult> resume;
    TimerHandle deadline;
  };

  // Moves the oldest waiting push into the room a pop made; lock held.
  std::shared_ptr<Pusher> admit_one() {
    if (pushers_.empty()) return nullptr;
    auto pusher = std::move(pushers_.front());
    pushers_.pop_front();
    values_.push_back(std::move(pusher->value));
    return pusher;
  }

  void finish_admitted(const std::shared_ptr<Pusher>& pusher) {
    pusher->deadline.cancel();
    pusher->resume(PushResult::Pushed);
  }

  // Ends a parked push by timeout or cancellation; one already admitted, refused or ended is no
  // longer in pushers_, so a late call does nothing.
  void end_push(const std::weak_ptr<Pusher>& weak, PushResult how) {
    std::shared_ptr<Pusher> ended;
    {
      std::lock_guard lock(mutex_);
      const auto pusher = weak.lock();
      if (!pusher) return;
      for (auto it = pushers_.begin(); it != pushers_.end(); ++it) {
        if (*it == pusher) {
          ended = std::move(*it);
          pushers_.erase(it);
          break;
        }
      }
    }
    if (!ended) return;
    ended->deadline.cancel();
    ended->resume(how);
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::deque<T> values_;
  std::deque<std::shared_ptr<Pusher>> pushers_;
  Completion<std::optional<T>> popper_;
};

template <class T>
boost::asio::awaitable<PushResult> await_push(std::shared_ptr<BoundedQueue<T>> queue, T value,
                                              TimerService& timers,
                                              std::chrono::nanoseconds timeout) {
  auto cancel = std::make_shared<std::function<void()>>();
  // Behind a pointer, the value can be moved out of the lambda's const capture.
  auto held = std::make_shared<T>(std::move(value));
  auto pushed = await_callback<PushResult>(
      [queue, held, &timers, timeout, cancel](Completion<PushResult> resume) {
        *cancel = queue->start_push(std::move(*held), std::move(resume), timers, timeout);
      },
      [cancel] {
        if (*cancel) (*cancel)();
      });
  const PushResult result = co_await std::move(pushed);
  co_return result;
}

// No cancel step is passed: a parked pop ends with a push or with close().
template <class T>
boost::asio::awaitable<std::optional<T>> await_pop(std::shared_ptr<BoundedQueue<T>> queue) {
  auto popped = await_callback<std::optional<T>>(
      [queue](Completion<std::optional<T>> resume) { queue->start_pop(std::move(resume)); });
  std::optional<T> value = co_await std::move(popped);
  co_return value;
}

}  // namespace kelvo::host
