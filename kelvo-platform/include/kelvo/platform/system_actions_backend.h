#pragma once
// Session and power actions of the desktop. Linux: logind through
// "loginctl" and "systemctl", the freedesktop Trash for emptying the trash.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"
#include "kelvo/platform/process.h"

namespace kelvo::platform {

enum class SystemAction { LockScreen, Sleep, Restart, ShutDown, LogOut, EmptyTrash };
std::string_view to_string(SystemAction action);
std::optional<SystemAction> system_action_from_string(std::string_view text);

class SystemActionsBackend {
 public:
  virtual ~SystemActionsBackend() = default;
  virtual kelvo::Expected<void, kelvo::AppError> perform(SystemAction action) = 0;
};

// The command the Linux backend runs for an action; unset for actions it
// does in-process (EmptyTrash).
std::optional<ProcessSpec> linux_system_action_command(SystemAction action);

// `trash_dir` is the freedesktop Trash ($XDG_DATA_HOME/Trash).
std::shared_ptr<SystemActionsBackend> make_linux_system_actions_backend(
    std::filesystem::path trash_dir);

class FakeSystemActionsBackend final : public SystemActionsBackend, public FakeFailure {
 public:
  kelvo::Expected<void, kelvo::AppError> perform(SystemAction action) override;
  std::vector<SystemAction> performed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SystemAction> performed_;
};

}  // namespace kelvo::platform
