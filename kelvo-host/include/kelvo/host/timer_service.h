#pragma once
// One-shot timers on an injectable clock. Code that waits takes a
// TimerService; the application gives it the real one, tests the manual one
// and advance time instead of sleeping.

#include <chrono>
#include <functional>
#include <memory>

#include "kelvo/base/clock.h"
#include "kelvo/host/ipc_message.h"

namespace kelvo::host {

// Cancels its timer when cancel() is called; dropping it does NOT cancel.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<void> state) : state_(std::move(state)) {}
  // A timer that has not fired yet never fires after this returns (unless
  // its callback has already started). Safe to call more than once.
  void cancel();
  bool valid() const { return state_ != nullptr; }

 private:
  std::shared_ptr<void> state_;
};

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Calls `callback` once, `delay` from now by the service's clock.
  virtual TimerHandle schedule_after(std::chrono::nanoseconds delay,
                                     std::function<void()> callback) = 0;
  virtual const Clock& clock() const = 0;
};

// Waits on the system clock on a thread of its own and hands every due
// callback to `executor` (the async runtime, or the main loop).
class SystemTimerService final : public TimerService {
 public:
  explicit SystemTimerService(TaskExecutor& executor);
  // Cancels every pending timer and joins the timer thread.
  ~SystemTimerService() override;
  SystemTimerService(const SystemTimerService&) = delete;
  SystemTimerService& operator=(const SystemTimerService&) = delete;

  TimerHandle schedule_after(std::chrono::nanoseconds delay,
                             std::function<void()> callback) override;
  const Clock& clock() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Fires timers only when a test moves its ManualClock through advance().
// Callbacks run on the thread that calls advance(), in due-time order
// (ties in scheduling order); timers scheduled by a callback fire within the
// same advance() when they fall due before its end.
class ManualTimerService final : public TimerService {
 public:
  explicit ManualTimerService(ManualClock& clock);
  ~ManualTimerService() override;

  TimerHandle schedule_after(std::chrono::nanoseconds delay,
                             std::function<void()> callback) override;
  const Clock& clock() const override;

  // Moves the clock forward by `by`, stopping at each due timer's instant to
  // fire it. Answers how many fired.
  std::size_t advance(std::chrono::nanoseconds by);
  // Fires the timers due at the current instant without moving the clock.
  std::size_t fire_due();
  std::size_t pending_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::host
