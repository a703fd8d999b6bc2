#pragma once
// How a launch's command line is read: the deep-link scheme of this build,
// which arguments are deep links, and what a second launch asks of the
// launcher.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/launcher/launcher_action.h"

namespace kelvo::launcher {

inline constexpr std::string_view kDevelopmentIdentifier = "org.kelvo.dev";

// "kelvo-dev" for the development build's identifier exactly, else "kelvo".
std::string deep_link_scheme(std::string_view application_identifier);

// Begins with the scheme followed by "://" (bytes, case-sensitive).
bool is_deep_link_argument(std::string_view argument, std::string_view scheme);

// No action when any argument is a deep link; else "show" when any argument
// is "--show-on-start"; else "toggle".
std::optional<LauncherAction> classify_secondary_launch(const std::vector<std::string>& args,
                                                        std::string_view scheme);

}  // namespace kelvo::launcher
