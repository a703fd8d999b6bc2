#pragma once
// A coroutine's sleep on a TimerService: it ends with true once `delay` has
// passed, or with false at once when its task is cancelled. Only the timer
// holds the sleeping task: a service that goes with the timer unfired (the
// application quitting) takes the task with it, where a sleep that held
// itself would wait for good.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>

#include "kelvo/host/await_callback.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::host {

namespace detail {

struct Sleep {
  std::mutex mutex;
  Completion<bool> resume;
  TimerHandle timer;

  void end(bool slept) {
    Completion<bool> ending;
    {
      const std::lock_guard lock(mutex);
      ending = std::exchange(resume, nullptr);
    }
    if (ending) ending(slept);
  }

  void cancel() {
    TimerHandle pending;
    {
      const std::lock_guard lock(mutex);
      pending = timer;
    }
    pending.cancel();
    end(false);
  }
};

}  // namespace detail

inline boost::asio::awaitable<bool> await_sleep(TimerService& timers,
                                                std::chrono::nanoseconds delay) {
  // Weak here: the wait's own steps are held by the completion they hand on.
  const auto started = std::make_shared<std::weak_ptr<detail::Sleep>>();
  auto waiting = await_callback<bool>(
      [started, &timers, delay](Completion<bool> resume) {
        auto sleep = std::make_shared<detail::Sleep>();
        sleep->resume = std::move(resume);
        *started = sleep;
        const std::lock_guard lock(sleep->mutex);
        sleep->timer = timers.schedule_after(delay, [sleep] { sleep->end(true); });
      },
      [started] {
        if (auto sleep = started->lock()) sleep->cancel();
      });
  const bool slept = co_await std::move(waiting);
  co_return slept;
}

}  // namespace kelvo::host
