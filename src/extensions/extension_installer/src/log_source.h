/*
 * Holds the source name that the download and install code logs under.
 */
#pragma once

#include <string_view>

namespace kelvo::extension_installer {

inline constexpr std::string_view kLogSource = "extension_installer";

}  // namespace kelvo::extension_installer
