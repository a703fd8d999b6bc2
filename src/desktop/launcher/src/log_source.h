#pragma once

#include <string_view>

namespace kelvo::launcher {

inline constexpr std::string_view kLogSource = "kelvo::launcher";

}  // namespace kelvo::launcher
