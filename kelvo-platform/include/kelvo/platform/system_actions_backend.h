#pragma once
// Session and power actions of the machine. Linux: logind on the system bus
// (what it supports from its Can* answers; lock and log out on the
// process's own session).

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

enum class SystemAction { Sleep, Hibernate, LockScreen, LogOut, Restart, ShutDown };
inline constexpr std::array kSystemActions = {SystemAction::Sleep,      SystemAction::Hibernate,
                                              SystemAction::LockScreen, SystemAction::LogOut,
                                              SystemAction::Restart,    SystemAction::ShutDown};
// "sleep", "hibernate", "lockScreen", "logOut", "restart", "shutDown"
std::string_view wire_name(SystemAction action);
std::optional<SystemAction> system_action_from_wire(std::string_view text);
// "sleep", "hibernate", "lock screen", "log out", "restart", "shut down"
std::string_view label(SystemAction action);

class SystemActionsBackend {
 public:
  virtual ~SystemActionsBackend() = default;
  // Asked afresh each time, in the backend's order.
  virtual std::vector<SystemAction> supported() = 0;
  // Blocks until the action's request has been answered.
  virtual kelvo::Expected<void, kelvo::AppError> run(SystemAction action) = 0;
};

// `system_bus`: an address, or empty for the machine's system bus.
std::shared_ptr<SystemActionsBackend> make_linux_system_actions_backend(std::string system_bus);

// Supports what it is told (all six at first) and records what it runs;
// run() fails while a failure is set.
class FakeSystemActionsBackend final : public SystemActionsBackend, public FakeFailure {
 public:
  std::vector<SystemAction> supported() override;
  kelvo::Expected<void, kelvo::AppError> run(SystemAction action) override;

  void set_supported(std::vector<SystemAction> actions);
  std::vector<SystemAction> performed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SystemAction> supported_{kSystemActions.begin(), kSystemActions.end()};
  std::vector<SystemAction> performed_;
};

}  // namespace kelvo::platform
