#pragma once
// A mutual-exclusion lock for coroutines: a waiting task holds no thread,
// waiters get the lock first come first served, and a task cancelled while
// it waits leaves the queue without taking the lock. Thread-safe.

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "kelvo/host/await_callback.h"

namespace kelvo::host {

class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  // Owns the lock until it is dropped; empty when the wait was cancelled.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncMutex> owner) : owner_(std::move(owner)) {}
    Guard(Guard&& other) noexcept : owner_(std::move(other.owner_)) {}
    Guard& operator=(Guard&& other) noexcept {
      release();
      owner_ = std::move(other.owner_);
      return *this;
    }
    ~Guard() { release(); }
    bool owns() const { return owner_ != nullptr; }

   private:
    void release() {
      if (auto owner = std::move(owner_)) owner->unlock();
    }
    std::shared_ptr<AsyncMutex> owner_;
  };

  static std::shared_ptr<AsyncMutex> create() {
    return std::shared_ptr<AsyncMutex>(new AsyncMutex);
  }

  boost::asio::awaitable<Guard> lock() {
    auto self = shared_from_this();
    auto waiter = std::make_shared<Completion<bool>>();
    auto waiting = await_callback<bool>(
        [self, waiter](Completion<bool> resume) {
          std::unique_lock guard(self->mutex_);
          if (!self->locked_) {
            self->locked_ = true;
            guard.unlock();
            resume(true);
            return;
          }
          *waiter = std::move(resume);
          self->waiters_.push_back(waiter);
        },
        [self, waiter] { self->withdraw(waiter); });
    const bool owned = co_await std::move(waiting);
    co_return owned ? Guard(self) : Guard();
  }

 private:
  // A waiter's completion is emptied as it is called: the wait's cancel step
  // holds the waiter, and the completion holds the wait.
  using Waiter = std::shared_ptr<Completion<bool>>;
  AsyncMutex() = default;

  void unlock() {
    Waiter next;
    {
      std::lock_guard guard(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // The lock passes straight to the oldest waiter.
    std::exchange(*next, nullptr)(true);
  }

  void withdraw(const Waiter& waiter) {
    {
      std::lock_guard guard(mutex_);
      const auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
      if (found == waiters_.end()) return;  // it holds the lock already
      waiters_.erase(found);
    }
    std::exchange(*waiter, nullptr)(false);
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace kelvo::host
