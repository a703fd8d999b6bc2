#pragma once
// Locks of the file index service, each with a name. A holder of the
// exclusive side that leaves by an exception poisons the lock: the value may
// be half-changed, so every later acquisition throws LockPoisonedError whose
// message is the lock's name, and the value is never handed out again.

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace kelvo::file_index {

class LockPoisonedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
// Poisons `flag` when the scope it guards is left by an exception.
class PoisonOnThrow {
 public:
  explicit PoisonOnThrow(bool& flag) : flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnThrow(PoisonOnThrow&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  ~PoisonOnThrow() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) *flag_ = true;
  }

 private:
  bool* flag_;
  int exceptions_;
};
}  // namespace detail

// A read-write lock around a value.
template <class T>
class NamedRwLock {
 public:
  class Read {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class NamedRwLock;
    Read(std::shared_lock<std::shared_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };
  class Write {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class NamedRwLock;
    Write(std::unique_lock<std::shared_mutex> lock, T* value, bool& poisoned)
        : lock_(std::move(lock)), value_(value), poison_(poisoned) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
    detail::PoisonOnThrow poison_;
  };

  explicit NamedRwLock(const char* name, T value = T{}) : name_(name), value_(std::move(value)) {}

  Read read() const {
    std::shared_lock lock(mutex_);
    if (poisoned_) throw LockPoisonedError(name_);
    return Read(std::move(lock), &value_);
  }
  Write write() {
    std::unique_lock lock(mutex_);
    if (poisoned_) throw LockPoisonedError(name_);
    return Write(std::move(lock), &value_, poisoned_);
  }
  const char* name() const { return name_; }

 private:
  const char* name_;
  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// A mutex around a value.
template <class T>
class NamedMutex {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class NamedMutex;
    Guard(std::unique_lock<std::mutex> lock, T* value, bool& poisoned)
        : lock_(std::move(lock)), value_(value), poison_(poisoned) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
    detail::PoisonOnThrow poison_;
  };

  explicit NamedMutex(const char* name, T value = T{}) : name_(name), value_(std::move(value)) {}

  Guard lock() const {
    std::unique_lock lock(mutex_);
    if (poisoned_) throw LockPoisonedError(name_);
    return Guard(std::move(lock), &value_, poisoned_);
  }
  const char* name() const { return name_; }

 private:
  const char* name_;
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  mutable T value_;
};

}  // namespace kelvo::file_index
