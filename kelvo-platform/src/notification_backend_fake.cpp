#include "kelvo/platform/notification_backend.h"

namespace kelvo::platform {

kelvo::Expected<void, kelvo::AppError> FakeNotificationBackend::post(
    const Notification& notification) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  posted_.push_back(notification);
  return {};
}

std::vector<Notification> FakeNotificationBackend::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

}  // namespace kelvo::platform
