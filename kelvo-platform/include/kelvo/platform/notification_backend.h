#pragma once
// Desktop notifications. Linux: the freedesktop notification server
// (org.freedesktop.Notifications) on the session bus: each button is an
// action of the notification, and a press comes back as ActionInvoked on
// the backend's one bus thread. Without a session bus or a server, posting
// fails with a Platform error.

#include <cstddef>
#include <functional>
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

// A press of a button: the notification's identifier and the button's id.
using NotificationClick = std::function<void(const std::string&, const std::string&)>;

class NotificationBackend {
 public:
  virtual ~NotificationBackend() = default;
  virtual kelvo::Expected<void, kelvo::AppError> post(const Notification& notification) = 0;
  // Where presses go from now on (from the backend's own thread).
  virtual void on_click(NotificationClick handler) = 0;
};

// `session_bus`: the bus address; empty: no session bus, every post fails.
std::shared_ptr<NotificationBackend> make_dbus_notification_backend(std::string session_bus);

// Records what it posts; post() fails while a failure is set; press() stands
// for the user pressing a button.
class FakeNotificationBackend final : public NotificationBackend, public FakeFailure {
 public:
  kelvo::Expected<void, kelvo::AppError> post(const Notification& notification) override;
  void on_click(NotificationClick handler) override;
  std::vector<Notification> posted() const;
  void press(const std::string& identifier, const std::string& action_id) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> posted_;
  std::shared_ptr<const NotificationClick> click_;
};

}  // namespace kelvo::platform
