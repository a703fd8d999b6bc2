#include "kelvo/platform/power_backend.h"

namespace kelvo::platform {

kelvo::Expected<PowerAssertionId, kelvo::AppError> FakePowerBackend::begin_keep_awake(
    const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  reasons_.push_back(reason);
  auto id = next_id_++;
  held_.insert(id);
  return id;
}

bool FakePowerBackend::end_keep_awake(PowerAssertionId id) {
  std::lock_guard lock(mutex_);
  return held_.erase(id) > 0;
}

std::vector<PowerAssertionId> FakePowerBackend::held() const {
  std::lock_guard lock(mutex_);
  return {held_.begin(), held_.end()};
}

std::vector<std::string> FakePowerBackend::reasons() const {
  std::lock_guard lock(mutex_);
  return reasons_;
}

}  // namespace kelvo::platform
