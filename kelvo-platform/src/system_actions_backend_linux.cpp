#include <unistd.h>

#include <system_error>

#include "kelvo/platform/system_actions_backend.h"

namespace kelvo::platform {

std::optional<ProcessSpec> linux_system_action_command(SystemAction action) {
  switch (action) {
    case SystemAction::LockScreen:
      return ProcessSpec::of("loginctl", {"lock-session"});
    case SystemAction::Sleep:
      return ProcessSpec::of("systemctl", {"suspend"});
    case SystemAction::Restart:
      return ProcessSpec::of("systemctl", {"reboot"});
    case SystemAction::ShutDown:
      return ProcessSpec::of("systemctl", {"poweroff"});
    case SystemAction::LogOut:
      return ProcessSpec::of("loginctl", {"terminate-user", std::to_string(::getuid())});
    case SystemAction::EmptyTrash:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

class LinuxSystemActionsBackend final : public SystemActionsBackend {
 public:
  explicit LinuxSystemActionsBackend(std::filesystem::path trash_dir)
      : trash_dir_(std::move(trash_dir)) {}

  kelvo::Expected<void, kelvo::AppError> perform(SystemAction action) override {
    auto command = linux_system_action_command(action);
    if (!command) return empty_trash();
    auto result = run(*command);
    if (!result)
      return kelvo::Unexpected(kelvo::AppError::platform(std::string(to_string(action)) + ": " +
                                                         result.error().message()));
    if (result->exit_code != 0) {
      return kelvo::Unexpected(kelvo::AppError::platform(std::string(to_string(action)) +
                                                         " failed: " + result->stderr_text));
    }
    return {};
  }

 private:
  // The trashed files and their ".trashinfo" records go together.
  kelvo::Expected<void, kelvo::AppError> empty_trash() {
    for (const char* part : {"files", "info"}) {
      std::error_code error;
      auto dir = trash_dir_ / part;
      for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::error_code remove_error;
        std::filesystem::remove_all(entry.path(), remove_error);
        if (remove_error) {
          return kelvo::Unexpected(
              kelvo::AppError::io("cannot empty the trash: " + remove_error.message()));
        }
      }
    }
    return {};
  }

  std::filesystem::path trash_dir_;
};

}  // namespace

std::shared_ptr<SystemActionsBackend> make_linux_system_actions_backend(
    std::filesystem::path trash_dir) {
  return std::make_shared<LinuxSystemActionsBackend>(std::move(trash_dir));
}

}  // namespace kelvo::platform
