#include "kelvo/launcher/launcher_action.h"

namespace kelvo::launcher {

std::string_view to_string(LauncherAction action) {
  switch (action) {
    case LauncherAction::Toggle:
      return "toggle";
    case LauncherAction::Show:
      return "show";
  }
  return "toggle";
}

std::optional<LauncherAction> launcher_action_from(std::string_view text) {
  if (text == "toggle") return LauncherAction::Toggle;
  if (text == "show") return LauncherAction::Show;
  return std::nullopt;
}

}  // namespace kelvo::launcher
