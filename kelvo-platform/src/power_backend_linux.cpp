/*
 * Holds off screen blanking and idle actions over D-Bus. inhibit() asks the session's screen saver
 * for a cookie when the display is to stay on, and logind for an idle inhibitor in the other cases
 * or when no screen saver is there. What it obtains goes into one handle, whose destruction
 * releases it: the cookie by a call, the descriptor by going away with the handle.
 */
#include <optional>

#include "kelvo/platform/dbus_session.h"
#include "kelvo/platform/power_backend.h"

namespace kelvo::platform {
namespace {

// Given to each bus call below, the release in the handle's destructor included.
constexpr std::chrono::milliseconds kCallTimeout{5000};

// logind keeps an inhibitor while its descriptor is open; the screen saver
// keeps one until its cookie is handed back on the same connection.
class LinuxPowerHandle final : public PowerHandle {
 public:
  std::vector<DbusUnixFd> descriptors;
  std::shared_ptr<DbusSession> screen_saver;
  std::optional<std::uint32_t> cookie;

  // The body runs before the members are destroyed, so the session is still there when the cookie
  // goes back. The result is dropped, since a destructor has no caller to report to.
  ~LinuxPowerHandle() override {
    if (screen_saver && cookie)
      (void)screen_saver->call({"org.freedesktop.ScreenSaver",
                                "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver",
                                "UnInhibit",
                                {*cookie},
                                kCallTimeout});
  }
};

class LinuxPowerBackend final : public PowerBackend {
 public:
  LinuxPowerBackend(std::string system_bus, std::string session_bus)
      : system_bus_(std::move(system_bus)), session_bus_(std::move(session_bus)) {}

  kelvo::Expected<std::unique_ptr<PowerHandle>, kelvo::AppError> inhibit(
      const std::string&, const PowerOptions& options, const std::string& reason) override {
    auto handle = std::make_unique<LinuxPowerHandle>();
    // Display alone gives false, display with disk gives true, and no option at all gives true, so
    // a request never ends up holding nothing.
    bool idle = options.system || options.disk || !options.display;
    if (options.display) {
      if (auto session = screen_saver_session()) {
        auto cookie = (*session)->call({"org.freedesktop.ScreenSaver",
                                        "/org/freedesktop/ScreenSaver",
                                        "org.freedesktop.ScreenSaver",
                                        "Inhibit",
                                        {std::string("Kelvo"), reason},
                                        kCallTimeout});
        // A screen saver that is present but refuses fails the whole request; the idle fallback
        // below is for an absent one.
        if (!cookie || cookie->empty() || !std::holds_alternative<std::uint32_t>(cookie->front()))
          return kelvo::Unexpected(kelvo::AppError::power(
              "Inhibit(display) failed: " +
              (cookie ? std::string("no cookie in the reply") : cookie.error().message())));
        handle->screen_saver = std::move(*session);
        handle->cookie = std::get<std::uint32_t>(cookie->front());
      } else {
        idle = true;  // without a screen saver, an idle inhibitor keeps it lit
      }
    }
    if (idle) {
      auto descriptor = logind_inhibit("idle", reason);
      // Returning here destroys the handle, which hands back a cookie taken above, so a half-made
      // request does not keep the display on.
      if (!descriptor) return kelvo::Unexpected(std::move(descriptor).error());
      handle->descriptors.push_back(std::move(*descriptor));
    }
    return std::unique_ptr<PowerHandle>(std::move(handle));
  }

 private:
  kelvo::Expected<DbusUnixFd, kelvo::AppError> logind_inhibit(const std::string& what,
                                                              const std::string& reason) {
    auto failed = [&](const std::string& error) {
      return kelvo::Unexpected(kelvo::AppError::power("Inhibit(" + what + ") failed: " + error));
    };
    // This connection may close on return: logind ties the inhibitor to the descriptor, not to the
    // connection that asked for it.
    auto bus = DbusSession::connect_system(system_bus_);
    if (!bus) return failed(bus.error().message());
    auto reply = (*bus)->call({"org.freedesktop.login1",
                               "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager",
                               "Inhibit",
                               {what, std::string("Kelvo"), reason, std::string("block")},
                               kCallTimeout});
    if (!reply) return failed(reply.error().message());
    // std::get throws on the wrong type, so the reply is checked first.
    if (reply->empty() || !std::holds_alternative<DbusUnixFd>(reply->front()))
      return failed("no descriptor in the reply");
    return std::get<DbusUnixFd>(reply->front());
  }

  // An empty result means no screen saver can be reached: no session address, no connection, or no
  // owner of the name. inhibit() takes that as a reason to fall back, not as an error.
  std::optional<std::shared_ptr<DbusSession>> screen_saver_session() {
    if (session_bus_.empty()) return std::nullopt;
    auto session = DbusSession::connect(session_bus_);
    if (!session) return std::nullopt;
    // NameHasOwner is answered by the bus itself and does not start the service, as a direct call
    // to it could.
    auto owned = (*session)->call({"org.freedesktop.DBus",
                                   "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus",
                                   "NameHasOwner",
                                   {std::string("org.freedesktop.ScreenSaver")},
                                   kCallTimeout});
    if (!owned || owned->empty() || !std::holds_alternative<bool>(owned->front()) ||
        !std::get<bool>(owned->front()))
      return std::nullopt;
    return std::shared_ptr<DbusSession>(std::move(*session));
  }

  std::string system_bus_;
  std::string session_bus_;
};

}  // namespace

std::shared_ptr<PowerBackend> make_linux_power_backend(std::string system_bus,
                                                       std::string session_bus) {
  return std::make_shared<LinuxPowerBackend>(std::move(system_bus), std::move(session_bus));
}

}  // namespace kelvo::platform
