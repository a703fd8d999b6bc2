#pragma once
// What a TimerHandle shares with its timer service: whether the timer was
// cancelled, and whether its callback has begun (after which cancelling
// cannot stop it).

#include <mutex>

namespace kelvo::host {

class TimerState {
 public:
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  // True, once, when the callback may run now.
  bool try_start() {
    std::lock_guard lock(mutex_);
    if (cancelled_ || started_) return false;
    started_ = true;
    return true;
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool started_ = false;
};

}  // namespace kelvo::host
