#pragma once

#include <string_view>

namespace kelvo::extension_discovery {

inline constexpr std::string_view kLogSource = "kelvo::extensions";

}  // namespace kelvo::extension_discovery
