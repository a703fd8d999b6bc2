#pragma once
// What a launch request asks of the launcher panel.

#include <optional>
#include <string_view>

namespace kelvo::launcher {

enum class LauncherAction { Toggle, Show };

std::string_view to_string(LauncherAction action);
std::optional<LauncherAction> launcher_action_from(std::string_view text);

}  // namespace kelvo::launcher
