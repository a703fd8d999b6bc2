#include "kelvo/platform/system_actions_backend.h"

#include <array>
#include <utility>

namespace kelvo::platform {
namespace {

constexpr std::array<std::pair<SystemAction, std::string_view>, 6> kNames = {{
    {SystemAction::LockScreen, "lock_screen"},
    {SystemAction::Sleep, "sleep"},
    {SystemAction::Restart, "restart"},
    {SystemAction::ShutDown, "shut_down"},
    {SystemAction::LogOut, "log_out"},
    {SystemAction::EmptyTrash, "empty_trash"},
}};

}  // namespace

std::string_view to_string(SystemAction action) {
  for (const auto& [value, name] : kNames) {
    if (value == action) return name;
  }
  return "unknown";
}

std::optional<SystemAction> system_action_from_string(std::string_view text) {
  for (const auto& [value, name] : kNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace kelvo::platform
