/*
 * Carries out power and session actions through logind on the system bus. supported() and run()
 * each open a connection of their own, so nothing about the bus is kept between calls.
 * Machine-wide actions and the Can... queries go through manager_call(), while locking and logging
 * out first need own_session() to find the object to call. Failures in run() come back as an error
 * that starts with the action's label; supported() has no way to report one and returns a shorter
 * or empty list instead.
 */
#include <unistd.h>

#include "kelvo/platform/dbus_session.h"
#include "kelvo/platform/system_actions_backend.h"

namespace kelvo::platform {
namespace {

constexpr std::string_view kLogind = "org.freedesktop.login1";
constexpr std::string_view kManagerPath = "/org/freedesktop/login1";
constexpr std::string_view kManager = "org.freedesktop.login1.Manager";
constexpr std::string_view kSession = "org.freedesktop.login1.Session";
// Power requests ask polkit interactively; a session call answers at once.
constexpr std::chrono::milliseconds kCallTimeout{25'000};

// logind's manager for the machine-wide actions; the process's own session
// for locking and logging out, so that logging out ends this session only
// (not the user's other sessions, remote ones included).
class LogindSystemActions final : public SystemActionsBackend {
 public:
  explicit LogindSystemActions(std::string system_bus) : system_bus_(std::move(system_bus)) {}

  std::vector<SystemAction> supported() override {
    std::vector<SystemAction> actions;
    auto bus = DbusSession::connect_system(system_bus_);
    if (!bus) return actions;
    // A failed call, an empty reply or a first value that is not a string all count as "no", so an
    // action whose state is unknown is left out rather than offered.
    const auto can = [&](const char* method) {
      auto reply = manager_call(**bus, method, {});
      if (!reply || reply->empty() || !std::holds_alternative<std::string>(reply->front()))
        return false;
      const auto& answer = std::get<std::string>(reply->front());
      // "challenge" means the action is allowed once the user authenticates. It counts as
      // supported because run() lets polkit ask.
      return answer == "yes" || answer == "challenge";
    };
    if (can("CanSuspend")) actions.push_back(SystemAction::Sleep);
    if (can("CanHibernate")) actions.push_back(SystemAction::Hibernate);
    // Locking and logging out have no Can... query here; they depend on this process having a
    // session, the same condition run() checks before calling.
    if (own_session(**bus)) {
      actions.push_back(SystemAction::LockScreen);
      actions.push_back(SystemAction::LogOut);
    }
    if (can("CanReboot")) actions.push_back(SystemAction::Restart);
    if (can("CanPowerOff")) actions.push_back(SystemAction::ShutDown);
    return actions;
  }

  kelvo::Expected<void, kelvo::AppError> run(SystemAction action) override {
    const std::string name(label(action));
    // Puts the label in front of the cause, for example "lock screen: this process belongs to no
    // login session".
    auto failed = [&](const std::string& error) {
      return kelvo::Unexpected(kelvo::AppError::platform(name + ": " + error));
    };
    auto bus = DbusSession::connect_system(system_bus_);
    if (!bus) return failed(bus.error().message());
    // Starts out as an empty success so that it can be declared before the switch; the chosen case
    // overwrites it, and the check after the switch handles errors from all cases in one place.
    kelvo::Expected<std::vector<DbusValue>, PlatformError> reply = std::vector<DbusValue>{};
    switch (action) {
      case SystemAction::Sleep:
        // The argument is logind's "interactive" flag: with true, polkit may prompt the user for
        // authorisation instead of refusing outright. The other three power calls pass it for the
        // same reason.
        reply = manager_call(**bus, "Suspend", {true});
        break;
      case SystemAction::Hibernate:
        reply = manager_call(**bus, "Hibernate", {true});
        break;
      case SystemAction::Restart:
        reply = manager_call(**bus, "Reboot", {true});
        break;
      case SystemAction::ShutDown:
        reply = manager_call(**bus, "PowerOff", {true});
        break;
      case SystemAction::LockScreen:
      case SystemAction::LogOut: {
        auto session = own_session(**bus);
        if (!session) return failed("this process belongs to no login session");
        // Called on the session's own object path rather than the manager's, which limits the
        // effect to that session. Lock and Terminate take no arguments, hence the empty list.
        reply = (*bus)->call({std::string(kLogind),
                              session->path,
                              std::string(kSession),
                              action == SystemAction::LockScreen ? "Lock" : "Terminate",
                              {},
                              kCallTimeout});
        break;
      }
    }
    if (!reply) return failed(reply.error().message());
    return {};
  }

 private:
  static kelvo::Expected<std::vector<DbusValue>, PlatformError> manager_call(
      DbusSession& bus, const char* method, std::vector<DbusValue> args) {
    return bus.call({std::string(kLogind), std::string(kManagerPath), std::string(kManager), method,
                     std::move(args), kCallTimeout});
  }

  // Gives nullopt both when logind knows no session for this process and when the call itself
  // fails; callers can't tell the two apart.
  static std::optional<DbusObjectPath> own_session(DbusSession& bus) {
    // The cast picks the unsigned 32-bit alternative of DbusValue, since GetSessionByPID takes a
    // D-Bus "u" and pid_t is signed.
    auto reply = manager_call(bus, "GetSessionByPID", {static_cast<std::uint32_t>(::getpid())});
    if (!reply || reply->empty() || !std::holds_alternative<DbusObjectPath>(reply->front()))
      return std::nullopt;
    return std::get<DbusObjectPath>(reply->front());
  }

  std::string system_bus_;
};

}  // namespace

std::shared_ptr<SystemActionsBackend> make_linux_system_actions_backend(std::string system_bus) {
  return std::make_shared<LogindSystemActions>(std::move(system_bus));
}

}  // namespace kelvo::platform
