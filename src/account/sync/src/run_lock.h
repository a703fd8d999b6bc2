#pragma once
// A lock that coroutines wait on without holding a thread: a one-slot
// channel whose slot is the lock. Handed over in arrival order.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace kelvo::sync {

class RunLock {
 public:
  RunLock();
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::unique_ptr<Channel> channel_;
};

// Releases the lock when the holder's frame ends, whatever the outcome.
// Moving hands the release on to the new holder.
class RunLockHeld {
 public:
  explicit RunLockHeld(RunLock& lock) : lock_(&lock) {}
  ~RunLockHeld() {
    if (lock_ != nullptr) lock_->unlock();
  }
  RunLockHeld(RunLockHeld&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  RunLockHeld(const RunLockHeld&) = delete;
  RunLockHeld& operator=(const RunLockHeld&) = delete;
  RunLockHeld& operator=(RunLockHeld&&) = delete;

 private:
  RunLock* lock_;
};

}  // namespace kelvo::sync
