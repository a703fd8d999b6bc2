#include "kelvo/launcher/launcher_action.h"

namespace kelvo::launcher {

std::string_view to_string(LauncherAction action) {
  switch (action) {
    case LauncherAction::toggle: return "toggle";
    case LauncherAction::show: return "show";
  }
  return "toggle";
}

std::optional<LauncherAction> launcher_action_from(std::string_view text) {
  if (text == "toggle") return LauncherAction::toggle;
  if (text == "show") return LauncherAction::show;
  return std::nullopt;
}

}  // namespace kelvo::launcher
