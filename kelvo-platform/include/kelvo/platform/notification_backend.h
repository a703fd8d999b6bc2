#pragma once
// Desktop notifications. Linux: the freedesktop notification service through
// "notify-send"; where that program is missing, posting fails with a
// Platform error.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

struct NotificationAction {
  std::string id;
  std::string title;
};

struct Notification {
  std::string identifier;  // lets a click be matched to its actions
  std::string title;
  std::string body;
  std::vector<NotificationAction> actions;
};

class NotificationBackend {
 public:
  virtual ~NotificationBackend() = default;
  virtual kelvo::Expected<void, kelvo::AppError> post(const Notification& notification) = 0;
};

std::shared_ptr<NotificationBackend> make_linux_notification_backend();

// Records what it posts; post() fails while a failure is set.
class FakeNotificationBackend final : public NotificationBackend, public FakeFailure {
 public:
  kelvo::Expected<void, kelvo::AppError> post(const Notification& notification) override;
  std::vector<Notification> posted() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> posted_;
};

}  // namespace kelvo::platform
