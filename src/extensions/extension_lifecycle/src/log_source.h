/*
 * One shared log source name for the extension code's log lines.
 */
#pragma once

#include <string_view>

namespace kelvo::extension_lifecycle {

inline constexpr std::string_view kLogSource = "kelvo::extensions";

}  // namespace kelvo::extension_lifecycle
