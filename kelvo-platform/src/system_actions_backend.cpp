/*
 * One table ties each action to its wire name and its readable label. Linear scans serve both
 * directions: from action to either text, and from wire text back to the action.
 */
#include "kelvo/platform/system_actions_backend.h"

#include <utility>

namespace kelvo::platform {
namespace {

struct Names {
  SystemAction action;
  std::string_view wire;
  std::string_view label;
};
constexpr std::array<Names, 6> kNames = {{
    {SystemAction::Sleep, "sleep", "sleep"},
    {SystemAction::Hibernate, "hibernate", "hibernate"},
    {SystemAction::LockScreen, "lockScreen", "lock screen"},
    {SystemAction::LogOut, "logOut", "log out"},
    {SystemAction::Restart, "restart", "restart"},
    {SystemAction::ShutDown, "shutDown", "shut down"},
}};

const Names& names_of(SystemAction action) {
  for (const auto& names : kNames)
    if (names.action == action) return names;
  // Reached only by a value that has no row in the table; it then borrows the first row, Sleep.
  return kNames[0];
}

}  // namespace

std::string_view wire_name(SystemAction action) { return names_of(action).wire; }
std::string_view label(SystemAction action) { return names_of(action).label; }

// The match is exact: "lockScreen" is found, while "lockscreen" and the label "lock screen" give
// nullopt.
std::optional<SystemAction> system_action_from_wire(std::string_view text) {
  for (const auto& names : kNames)
    if (names.wire == text) return names.action;
  return std::nullopt;
}

}  // namespace kelvo::platform
