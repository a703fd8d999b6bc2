#pragma once
// A value behind a reader-writer lock, poisoned like Guarded when a writer
// throws while it holds the value: the value may be half-changed, so every
// later access, reading or writing, is refused with LockPoisoned. Readers
// share the lock; a reader that throws changes nothing and poisons nothing.

#include <atomic>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "kelvo/base/expected.h"
#include "kelvo/base/guarded.h"

namespace kelvo {

template <class T>
class RwGuarded {
 public:
  RwGuarded() = default;
  explicit RwGuarded(T value) : value_(std::move(value)) {}
  RwGuarded(const RwGuarded&) = delete;
  RwGuarded& operator=(const RwGuarded&) = delete;

  // Runs `work(const T&)` under the shared lock.
  template <class F>
  auto read(F&& work) const -> Expected<std::invoke_result_t<F, const T&>, LockPoisoned> {
    std::shared_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return Unexpected(LockPoisoned{});
    return call(std::forward<F>(work), value_);
  }

  // Runs `work(T&)` under the exclusive lock; an exception poisons the value.
  template <class F>
  auto write(F&& work) -> Expected<std::invoke_result_t<F, T&>, LockPoisoned> {
    std::unique_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return Unexpected(LockPoisoned{});
    try {
      return call(std::forward<F>(work), value_);
    } catch (...) {
      poisoned_.store(true, std::memory_order_relaxed);
      throw;
    }
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  template <class F, class V>
  static auto call(F&& work, V& value) -> Expected<std::invoke_result_t<F, V&>, LockPoisoned> {
    if constexpr (std::is_void_v<std::invoke_result_t<F, V&>>) {
      std::forward<F>(work)(value);
      return {};
    } else {
      return std::forward<F>(work)(value);
    }
  }

  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace kelvo
