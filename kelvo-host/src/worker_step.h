#pragma once
// When the step a worker's own thread runs began, so that a worker held in
// one step for long can be seen from outside (worker_set.h). Steps nest: a
// coroutine's step may run a task inline; only the outermost one counts.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelvo::host {

// Nanoseconds of the steady clock, 0 between steps.
using StepBegan = std::atomic<std::int64_t>;

inline std::int64_t steady_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class WorkerStep {
 public:
  // Set once by a worker's own thread; stand-ins and other threads have none.
  static StepBegan*& of_this_thread() {
    thread_local StepBegan* began = nullptr;
    return began;
  }

  WorkerStep() : began_(depth()++ == 0 ? of_this_thread() : nullptr) {
    if (began_) began_->store(steady_nanos(), std::memory_order_relaxed);
  }
  ~WorkerStep() {
    --depth();
    if (began_) began_->store(0, std::memory_order_relaxed);
  }
  WorkerStep(const WorkerStep&) = delete;
  WorkerStep& operator=(const WorkerStep&) = delete;

 private:
  static int& depth() {
    thread_local int steps = 0;
    return steps;
  }
  StepBegan* began_;
};

}  // namespace kelvo::host
