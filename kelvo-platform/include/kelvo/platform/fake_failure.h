#pragma once
// What every fake backend shares: a test can make its calls fail with a
// chosen error until it clears it again.

#include <mutex>
#include <optional>

#include "kelvo/base/app_error.h"

namespace kelvo::platform {

class FakeFailure {
 public:
  // Every later call fails with `error`; nullopt makes them succeed again.
  void fail_with(std::optional<kelvo::AppError> error) {
    std::lock_guard lock(failure_mutex_);
    failure_ = std::move(error);
  }

 protected:
  std::optional<kelvo::AppError> failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
  }

 private:
  mutable std::mutex failure_mutex_;
  std::optional<kelvo::AppError> failure_;
};

}  // namespace kelvo::platform
