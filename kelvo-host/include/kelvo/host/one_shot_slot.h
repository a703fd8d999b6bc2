#pragma once
// A slot that carries one value from whoever fills it to the one task that
// waits for it. The first of the value, the deadline, the task's
// cancellation and the filler's giving up ends the wait; whatever comes
// later is dropped. A value filled in before the wait is kept for it.
// Thread-safe.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "kelvo/host/await_callback.h"
#include "kelvo/host/timed_wait.h"

namespace kelvo::host {

enum class SlotFailure { TimedOut, Dropped, Cancelled };

template <class T>
class OneShotSlot : public std::enable_shared_from_this<OneShotSlot<T>> {
 public:
  using Outcome = std::variant<T, SlotFailure>;

  // True when the value reached the slot; false when it had ended already.
  bool fill(T value) { return finish(Outcome(std::in_place_index<0>, std::move(value))); }
  // The filler will never fill it.
  void drop() { finish(Outcome(std::in_place_index<1>, SlotFailure::Dropped)); }

  // Calls `resume` once with the outcome. The returned step cancels the wait.
  std::function<void()> start_wait(Completion<Outcome> resume, TimerService& timers,
                                   std::chrono::nanoseconds timeout) {
    std::optional<Outcome> ready;
    {
      std::lock_guard lock(mutex_);
      if (outcome_) {
        ready = std::move(*outcome_);
        outcome_.reset();
        ended_ = true;
      } else {
        resume_ = std::move(resume);
      }
    }
    if (ready) {
      resume(std::move(*ready));
      return [] {};
    }
    std::weak_ptr<OneShotSlot> self = this->weak_from_this();
    auto deadline = schedule_deadline(timers, timeout, [self] {
      if (auto slot = self.lock())
        slot->finish(Outcome(std::in_place_index<1>, SlotFailure::TimedOut));
    });
    {
      std::lock_guard lock(mutex_);
      deadline_ = deadline;
    }
    return [self] {
      if (auto slot = self.lock())
        slot->finish(Outcome(std::in_place_index<1>, SlotFailure::Cancelled));
    };
  }

 private:
  bool finish(Outcome outcome) {
    Completion<Outcome> resume;
    TimerHandle deadline;
    {
      std::lock_guard lock(mutex_);
      if (ended_ || outcome_) return false;
      if (!resume_) {
        // Nobody waits yet: keep it for the wait.
        const bool filled = outcome.index() == 0;
        outcome_ = std::move(outcome);
        return filled;
      }
      ended_ = true;
      resume = std::move(resume_);
      deadline = deadline_;
    }
    const bool filled = outcome.index() == 0;
    deadline.cancel();
    resume(std::move(outcome));
    return filled;
  }

  std::mutex mutex_;
  bool ended_ = false;
  std::optional<Outcome> outcome_;
  Completion<Outcome> resume_;
  TimerHandle deadline_;
};

template <class T>
boost::asio::awaitable<typename OneShotSlot<T>::Outcome> await_slot(
    std::shared_ptr<OneShotSlot<T>> slot, TimerService& timers, std::chrono::nanoseconds timeout) {
  using Outcome = typename OneShotSlot<T>::Outcome;
  auto cancel = std::make_shared<std::function<void()>>();
  auto waited = await_callback<Outcome>(
      [slot, &timers, timeout, cancel](Completion<Outcome> resume) {
        *cancel = slot->start_wait(std::move(resume), timers, timeout);
      },
      [cancel] {
        if (*cancel) (*cancel)();
      });
  Outcome outcome = co_await std::move(waited);
  co_return outcome;
}

}  // namespace kelvo::host
