#pragma once
// A value behind a mutex that, like a lock whose holder died, becomes poisoned
// when code working on it throws: the value may be half-changed, so every
// later access is refused with LockPoisoned (AppError::lock() at a command
// boundary) instead of handing it out.

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "kelvo/base/expected.h"

namespace kelvo {

struct LockPoisoned {};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `work(T&)` under the lock and answers what it returns. An exception
  // from `work` poisons the value and propagates.
  template <class F>
  auto with(F&& work) -> Expected<std::invoke_result_t<F, T&>, LockPoisoned> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return Unexpected(LockPoisoned{});
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(work)(value_);
        return {};
      } else {
        return std::forward<F>(work)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // A copy of the value.
  Expected<T, LockPoisoned> get() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return Unexpected(LockPoisoned{});
    return value_;
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace kelvo
