/*
 * Keeps posted notifications in a list and replays clicks on demand, so no desktop service takes
 * part; one mutex guards both the list and the handler.
 */
#include "kelvo/platform/notification_backend.h"

namespace kelvo::platform {

kelvo::Expected<void, kelvo::AppError> FakeNotificationBackend::post(
    const Notification& notification) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  posted_.push_back(notification);
  return {};
}

void FakeNotificationBackend::on_click(NotificationClick handler) {
  std::lock_guard lock(mutex_);
  click_ = std::make_shared<const NotificationClick>(std::move(handler));
}

std::vector<Notification> FakeNotificationBackend::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void FakeNotificationBackend::press(const std::string& identifier,
                                    const std::string& action_id) const {
  // Calling through a copy of the pointer, after the lock is gone, lets the handler post or
  // replace itself without blocking on mutex_.
  std::shared_ptr<const NotificationClick> click;
  {
    std::lock_guard lock(mutex_);
    click = click_;
  }
  if (click && *click) (*click)(identifier, action_id);
}

}  // namespace kelvo::platform
