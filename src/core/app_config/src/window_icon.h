#pragma once
// The default window icon: the application's square with curved, transparent corners.

#include <cstdint>
#include <vector>

namespace kelvo::app_config::detail {

std::vector<std::uint8_t> default_window_icon_pixels();

}  // namespace kelvo::app_config::detail
