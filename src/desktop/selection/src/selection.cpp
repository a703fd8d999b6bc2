#include "kelvo/selection/selection.h"

#include <unistd.h>

#include <fstream>

#include "kelvo/app_events/app_watcher.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/window_system.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::selection {

std::string SelectionError::display() const {
  switch (kind_) {
    case Kind::AccessibilityPermissionRequired:
      return "ACCESSIBILITY_PERMISSION_REQUIRED";
    case Kind::AccessibilityUnavailable:
      return "ACCESSIBILITY_UNAVAILABLE: " + message_;
    case Kind::ClipboardRestoreFailed:
      return "CLIPBOARD_RESTORE_FAILED: " + message_;
    case Kind::LauncherFocused:
      return "LAUNCHER_FOCUSED";
    case Kind::OperationFailed:
      return "OPERATION_FAILED: " + message_;
  }
  return message_;
}

kelvo::AppError SelectionError::to_app_error() const {
  if (kind_ == Kind::AccessibilityPermissionRequired) return kelvo::AppError::permission(display());
  return kelvo::AppError::platform(display());
}

bool process_is_running(std::int32_t pid, const std::string& proc_root) {
  if (pid < 1) return false;
  std::ifstream stat(proc_root + "/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name, which may itself hold ") ".
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::optional<std::int32_t> resolve_selection_target(const SelectionTargeting& targeting) {
  auto usable = [&](std::int32_t pid) { return pid > 0 && pid != targeting.self_pid; };
  std::int32_t pid = 0;
  if (targeting.frontmost_pid)
    if (auto front = targeting.frontmost_pid()) pid = *front;
  if (!usable(pid)) pid = targeting.last_external_pid ? targeting.last_external_pid() : 0;
  if (!usable(pid)) return std::nullopt;
  const bool running =
      targeting.process_running ? targeting.process_running(pid) : process_is_running(pid);
  if (!running) return std::nullopt;
  return pid;
}

namespace {

kelvo::Unexpected<SelectionError> selection_failure(SelectionError::Kind kind,
                                                    std::string message = {}) {
  return kelvo::Unexpected(SelectionError(kind, std::move(message)));
}

}  // namespace

kelvo::Expected<std::optional<std::string>, SelectionError> SelectionReader::get_selected_text() {
  std::lock_guard lock(one_read_at_a_time_);
  if (targeting_) {
    if (!targeting_->display_answers || !targeting_->display_answers())
      return selection_failure(SelectionError::Kind::AccessibilityUnavailable,
                               "no X display answers");
    const auto target = resolve_selection_target(*targeting_);
    if (!target) return selection_failure(SelectionError::Kind::LauncherFocused);
    // Another program's selection is not what the user was working on.
    const auto owner =
        targeting_->primary_owner_pid ? targeting_->primary_owner_pid() : std::nullopt;
    if (owner != target) return std::optional<std::string>{};
  }
  auto text = clipboard_->read_primary_text();
  if (!text)
    return selection_failure(SelectionError::Kind::OperationFailed, text.error().message());
  if (*text && (*text)->empty()) return std::optional<std::string>{};
  return std::move(*text);
}

kelvo::Expected<std::vector<std::string>, SelectionError>
SelectionReader::get_selected_finder_items() {
  std::lock_guard lock(one_read_at_a_time_);
  if (targeting_ && !resolve_selection_target(*targeting_))
    return selection_failure(SelectionError::Kind::LauncherFocused);
  return std::vector<std::string>{};
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto clipboard = registry.try_get<platform::Clipboard>();
  if (!clipboard) return;
  // A connection of its own: reads come from the command threads.
  auto windows = platform::make_x11_window_system(env.variable("DISPLAY"));
  auto workspace = registry.try_get<platform::Workspace>();
  SelectionTargeting targeting{
      .display_answers = [windows] { return windows->available(); },
      .frontmost_pid = [workspace]() -> std::optional<std::int32_t> {
        if (!workspace) return std::nullopt;
        if (auto pid = workspace->get_frontmost_app_pid()) return static_cast<std::int32_t>(*pid);
        return std::nullopt;
      },
      .last_external_pid = [] { return app_events::last_external_frontmost_pid().load(); },
      .self_pid = static_cast<std::int32_t>(::getpid()),
      .process_running = {},
      .primary_owner_pid = [windows] { return windows->selection_owner_pid("PRIMARY"); },
  };
  registry.manage(std::make_shared<SelectionReader>(std::move(clipboard), std::move(targeting)));
}

}  // namespace kelvo::selection
