// Notifications through the freedesktop notification server. Each button is
// an action under a key of our own ("kelvo-action-" and its place), so a
// click on the body ("default") presses nothing, and buttons of the same
// title each report their own id. The server's ids of the notifications with
// buttons are kept until the server says they were closed; one bus thread
// serves every notification.

#include <charconv>
#include <cstring>
#include <map>
#include <string_view>

#include "dbus_bus_loop.h"
#include "kelvo/base/log.h"
#include "kelvo/platform/notification_backend.h"

namespace kelvo::platform {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kNotifyLogSource = "platform";
constexpr std::string_view kActionKeyPrefix = "kelvo-action-";
// A server that never answers holds a post up this long at most.
constexpr std::uint64_t kNotifyTimeoutUs = 5'000'000;
// A server that never tells of closing cannot make the id map grow past this.
constexpr std::size_t kMaxTracked = 10'000;

struct Shown {
  std::string identifier;
  std::vector<std::string> action_ids;  // in button order
};

std::optional<std::size_t> button_of(std::string_view key) {
  if (!key.starts_with(kActionKeyPrefix)) return std::nullopt;
  key.remove_prefix(kActionKeyPrefix.size());
  std::size_t place = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), place);
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return place;
}

kelvo::AppError bus_failure(const std::string& what, const sd_bus_error& error, int r) {
  std::string text = error.message ? error.message : std::strerror(-r);
  if (error.name) text = std::string(error.name) + ": " + text;
  return kelvo::AppError::platform(what + ": " + text);
}

class DbusNotificationBackend final : public NotificationBackend {
 public:
  explicit DbusNotificationBackend(std::string address) : address_(std::move(address)) {}

  ~DbusNotificationBackend() override {
    std::lock_guard lock(connect_mutex_);
    disconnect();
  }

  void on_click(NotificationClick handler) override {
    std::lock_guard lock(click_mutex_);
    click_ = std::make_shared<const NotificationClick>(std::move(handler));
  }

  kelvo::Expected<void, kelvo::AppError> post(const Notification& notification) override {
    std::lock_guard lock(connect_mutex_);
    if (auto connected = connect(); !connected) return connected;
    auto posted = loop_->with([&](sd_bus* bus) { return notify(bus, notification); });
    // A bus that went away is connected to afresh by the next post.
    if (!posted && !loop_->with([](sd_bus* bus) { return sd_bus_is_open(bus) > 0; })) disconnect();
    return posted;
  }

 private:
  kelvo::Expected<void, kelvo::AppError> connect() {
    if (loop_) return {};
    if (address_.empty())
      return kelvo::Unexpected(
          kelvo::AppError::platform("notifications unavailable: no session bus"));
    auto loop = DbusBusLoop::connect(address_);
    if (!loop)
      return kelvo::Unexpected(
          kelvo::AppError::platform("notifications unavailable: " + loop.error().message()));
    const int matched = (*loop)->with([this](sd_bus* bus) {
      // Only the server's own signals count: the daemon routes by owner.
      int r = sd_bus_match_signal(bus, &invoked_slot_, kServerName, kServerPath, kServerInterface,
                                  "ActionInvoked", on_action_invoked, this);
      if (r >= 0)
        r = sd_bus_match_signal(bus, &closed_slot_, kServerName, kServerPath, kServerInterface,
                                "NotificationClosed", on_closed, this);
      return r;
    });
    loop_ = std::move(*loop);
    if (matched < 0) {
      disconnect();
      return kelvo::Unexpected(kelvo::AppError::platform(
          "notifications unavailable: " +
          dbus_os_error("cannot follow the notification server", matched).message()));
    }
    loop_->start();
    return {};
  }

  void disconnect() {
    if (!loop_) return;
    loop_->with([this](sd_bus*) {
      invoked_slot_ = sd_bus_slot_unref(invoked_slot_);
      closed_slot_ = sd_bus_slot_unref(closed_slot_);
      shown_.clear();
      return 0;
    });
    loop_.reset();
  }

  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout); the server's id for it comes back.
  kelvo::Expected<void, kelvo::AppError> notify(sd_bus* bus, const Notification& notification) {
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &request, kServerName, kServerPath,
                                           kServerInterface, "Notify");
    if (r >= 0)
      r = sd_bus_message_append(request, "susss", "Kelvo", std::uint32_t{0}, "",
                                notification.title.c_str(), notification.body.c_str());
    if (r >= 0) r = sd_bus_message_open_container(request, 'a', "s");
    for (std::size_t place = 0; r >= 0 && place < notification.actions.size(); ++place) {
      const std::string key = std::string(kActionKeyPrefix) + std::to_string(place);
      r = sd_bus_message_append(request, "ss", key.c_str(),
                                notification.actions[place].title.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(request);
    if (r >= 0) r = sd_bus_message_open_container(request, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_close_container(request);
    if (r >= 0) r = sd_bus_message_append(request, "i", std::int32_t{-1});
    kelvo::Expected<void, kelvo::AppError> result;
    if (r < 0) {
      result = kelvo::Unexpected(kelvo::AppError::platform("cannot build the notification: " +
                                                           std::string(std::strerror(-r))));
    } else if (r = sd_bus_call(bus, request, kNotifyTimeoutUs, &error, &reply); r < 0) {
      result = kelvo::Unexpected(bus_failure("Notify failed", error, r));
    } else {
      std::uint32_t id = 0;
      if (sd_bus_message_read(reply, "u", &id) < 0) {
        result = kelvo::Unexpected(
            kelvo::AppError::platform("Notify failed: the server's answer holds no id"));
      } else if (!notification.actions.empty()) {
        Shown shown{notification.identifier, {}};
        for (const auto& action : notification.actions) shown.action_ids.push_back(action.id);
        shown_[id] = std::move(shown);
        if (shown_.size() > kMaxTracked) shown_.erase(shown_.begin());
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    sd_bus_error_free(&error);
    return result;
  }

  static int on_action_invoked(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<DbusNotificationBackend*>(userdata);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
    const auto shown = self->shown_.find(id);
    if (shown == self->shown_.end()) return 0;  // not ours, or without buttons
    const auto place = button_of(key);
    if (!place || *place >= shown->second.action_ids.size()) {
      if (std::strcmp(key, "default") != 0)
        log_warn(kNotifyLogSource, "[notifications/linux] received unknown action '" +
                                       std::string(key) + "' on " + shown->second.identifier);
      return 0;
    }
    std::shared_ptr<const NotificationClick> click;
    {
      std::lock_guard lock(self->click_mutex_);
      click = self->click_;
    }
    if (!click || !*click) return 0;
    // Told once the bus is let go: the handler may post again.
    self->loop_->defer(
        [click, identifier = shown->second.identifier,
         action_id = shown->second.action_ids[*place]] { (*click)(identifier, action_id); });
    return 0;
  }

  static int on_closed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) >= 0)
      static_cast<DbusNotificationBackend*>(userdata)->shown_.erase(id);
    return 0;
  }

  std::string address_;
  std::mutex connect_mutex_;  // guards loop_ and its replacement
  std::unique_ptr<DbusBusLoop> loop_;
  // Under the loop's lock.
  sd_bus_slot* invoked_slot_ = nullptr;
  sd_bus_slot* closed_slot_ = nullptr;
  std::map<std::uint32_t, Shown> shown_;
  std::mutex click_mutex_;
  std::shared_ptr<const NotificationClick> click_;
};

}  // namespace

std::shared_ptr<NotificationBackend> make_dbus_notification_backend(std::string session_bus) {
  return std::make_shared<DbusNotificationBackend>(std::move(session_bus));
}

}  // namespace kelvo::platform
