#pragma once
// The deadline of a wait: a timer `timeout` from now, or none at all when
// now plus the time-out lies beyond the clock's range.

#include <chrono>
#include <functional>

#include "kelvo/host/timer_service.h"

namespace kelvo::host {

inline TimerHandle schedule_deadline(TimerService& timers, std::chrono::nanoseconds timeout,
                                     std::function<void()> on_deadline) {
  const auto now = timers.clock().now();
  if (timeout > Clock::Monotonic::max() - now) return {};
  return timers.schedule_after(timeout, std::move(on_deadline));
}

}  // namespace kelvo::host
