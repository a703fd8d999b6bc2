#pragma once
// A window's own icon as it sets it in _NET_WM_ICON: 32-bit cardinals, each
// image its width, its height, then width * height pixels as ARGB with
// straight alpha, rows top to bottom; several sizes one after another.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelvo::platform {

// Of the whole images before the first one its header does not fit (a side
// of 0 or beyond the PNG side limit, pixels past the data), the smallest
// that is at least `size` on both sides, else the largest; as PNG.
std::optional<std::string> window_icon_png(std::span<const std::uint32_t> cardinals,
                                           std::uint32_t size);

}  // namespace kelvo::platform
