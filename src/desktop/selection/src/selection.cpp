#include "kelvo/selection/selection.h"

#include "kelvo/host/managed_state.h"
#include "kelvo/platform/clipboard.h"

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

kelvo::Expected<std::optional<std::string>, SelectionError> SelectionReader::get_selected_text() {
  std::lock_guard lock(one_read_at_a_time_);
  auto text = clipboard_->read_primary_text();
  if (!text)
    return kelvo::Unexpected(
        SelectionError(SelectionError::Kind::OperationFailed, text.error().message()));
  if (*text && (*text)->empty()) return std::optional<std::string>{};
  return std::move(*text);
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  if (auto clipboard = registry.try_get<platform::Clipboard>())
    registry.manage(std::make_shared<SelectionReader>(std::move(clipboard)));
}

}  // namespace kelvo::selection
