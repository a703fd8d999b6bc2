/*
 * A timer service moved by hand: callbacks fire only inside advance(), on the calling thread.
 * Scheduling files each callback under its due time; advance() then takes the due entries one by
 * one, moving the manual clock to each before running it. Cancelling marks the state shared with
 * the handle, and the entry stays in the map until its time is reached.
 */
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "kelvo/host/timer_service.h"
#include "timer_state.h"

namespace kelvo::host {

struct ManualTimerService::Impl {
  struct Entry {
    std::shared_ptr<TimerState> state;
    std::function<void()> callback;
  };
  // Ordered by due time, then by scheduling order.
  using Key = std::pair<Clock::Monotonic, std::uint64_t>;

  explicit Impl(ManualClock& clock) : clock(clock) {}

  // Takes out the earliest live timer due no later than `limit`.
  std::optional<std::pair<Clock::Monotonic, Entry>> take_due(Clock::Monotonic limit) {
    std::lock_guard lock(mutex);
    // Drops cancelled entries until a live one turns up. Only one is taken per call, so the mutex
    // is free while its callback runs and may schedule more.
    while (!entries.empty()) {
      auto first = entries.begin();
      if (first->first.first > limit) return std::nullopt;
      auto due = first->first.first;
      Entry entry = std::move(first->second);
      entries.erase(first);
      if (!entry.state->cancelled()) return std::make_pair(due, std::move(entry));
    }
    return std::nullopt;
  }

  ManualClock& clock;
  // Serialises advance() calls so time moves in one direction at a time.
  std::mutex advance_mutex;
  mutable std::mutex mutex;
  std::map<Key, Entry> entries;
  // Makes each key unique, so timers due at the same instant are all kept and fire in scheduling
  // order.
  std::uint64_t next_sequence = 0;
};

ManualTimerService::ManualTimerService(ManualClock& clock) : impl_(std::make_unique<Impl>(clock)) {}

ManualTimerService::~ManualTimerService() = default;

TimerHandle ManualTimerService::schedule_after(std::chrono::nanoseconds delay,
                                               std::function<void()> callback) {
  auto state = std::make_shared<TimerState>();
  if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
  std::lock_guard lock(impl_->mutex);
  auto due = impl_->clock.now() + std::chrono::duration_cast<Clock::Monotonic::duration>(delay);
  impl_->entries.emplace(Impl::Key{due, impl_->next_sequence++},
                         Impl::Entry{state, std::move(callback)});
  return TimerHandle(state);
}

const Clock& ManualTimerService::clock() const { return impl_->clock; }

std::size_t ManualTimerService::advance(std::chrono::nanoseconds by) {
  // Held while callbacks run, so a callback must not call advance() or fire_due() itself.
  std::lock_guard advancing(impl_->advance_mutex);
  const auto target =
      impl_->clock.now() + std::chrono::duration_cast<Clock::Monotonic::duration>(by);
  std::size_t fired = 0;
  // Timers added by callbacks fire too if they fall within the target. When advancing by 10, a
  // callback at 3 that schedules another after 5 sees it fire at 8; one scheduled after 8 is due
  // at 11 and waits.
  while (auto next = impl_->take_due(target)) {
    auto& [due, entry] = *next;
    // Lets the callback read its own due time from the clock. An overdue timer skips this, so time
    // does not go back.
    if (due > impl_->clock.now()) impl_->clock.advance(due - impl_->clock.now());
    if (entry.state->try_start()) {
      entry.callback();
      ++fired;
    }
  }
  // Covers the stretch after the last timer, or the whole step when none was due.
  if (target > impl_->clock.now()) impl_->clock.advance(target - impl_->clock.now());
  return fired;
}

std::size_t ManualTimerService::fire_due() { return advance(std::chrono::nanoseconds::zero()); }

std::size_t ManualTimerService::pending_count() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t live = 0;
  for (const auto& [key, entry] : impl_->entries) live += entry.state->cancelled() ? 0 : 1;
  return live;
}

}  // namespace kelvo::host
