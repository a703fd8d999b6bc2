/*
 * Holds the log source name shared by scanning, manifest reading and compatibility checks.
 */
#pragma once

#include <string_view>

namespace kelvo::extension_discovery {

inline constexpr std::string_view kLogSource = "kelvo::extension_permissions";

}  // namespace kelvo::extension_discovery
