#pragma once
// Time as the code base reads it. Everything that waits, times out or
// schedules takes a Clock, so tests advance a ManualClock instead of sleeping.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kelvo {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Monotonic now() const = 0;
  virtual Wall wall_now() const = 0;

  // Milliseconds since the Unix epoch, the unit of every stored time.
  std::int64_t wall_millis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch())
        .count();
  }
};

class SystemClock final : public Clock {
 public:
  Monotonic now() const override { return std::chrono::steady_clock::now(); }
  Wall wall_now() const override { return std::chrono::system_clock::now(); }
};

// Starts at a fixed instant and moves only when told to; both readings move together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Wall start = Wall(std::chrono::milliseconds(1'700'000'000'000)))
      : wall_(start) {}

  Monotonic now() const override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  Wall wall_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    mono_ += by;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }
  void set_wall(Wall at) {
    std::lock_guard lock(mutex_);
    wall_ = at;
  }

 private:
  mutable std::mutex mutex_;
  Monotonic mono_{};
  Wall wall_;
};

}  // namespace kelvo
