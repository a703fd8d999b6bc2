#include "kelvo/platform/notification_backend.h"
#include "kelvo/platform/process.h"

namespace kelvo::platform {
namespace {

// Hands each notification to the desktop's notification service with
// "notify-send". Actions are not offered: notify-send would block until one
// is chosen, and nothing here waits for a click.
class LinuxNotificationBackend final : public NotificationBackend {
 public:
  kelvo::Expected<void, kelvo::AppError> post(const Notification& notification) override {
    auto spec = ProcessSpec::of("notify-send",
                                {"--app-name=Kelvo", "--", notification.title, notification.body});
    // notify-send answers at once; its output is at most an error line.
    spec.output_cap = std::size_t{64} << 10;
    spec.deadline = std::chrono::seconds(10);
    auto result = run(spec);
    if (!result)
      return kelvo::Unexpected(
          kelvo::AppError::platform("notifications unavailable: " + result.error().message()));
    if (result->exit_code != 0) {
      return kelvo::Unexpected(
          kelvo::AppError::platform("notify-send failed: " + result->stderr_text));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<NotificationBackend> make_linux_notification_backend() {
  return std::make_shared<LinuxNotificationBackend>();
}

}  // namespace kelvo::platform
