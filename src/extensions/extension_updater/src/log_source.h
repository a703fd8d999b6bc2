#pragma once

#include <string_view>

namespace kelvo::extension_updater {

inline constexpr std::string_view kLogSource = "extension_updater";

}  // namespace kelvo::extension_updater
