#pragma once
// PNG in memory through libpng's simplified interface, for icons.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

// Images beyond this many pixels on a side are refused before any
// allocation.
inline constexpr std::uint32_t kMaxIconSide = 4096;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

std::optional<std::string> encode_png(const RgbaImage& image);
std::optional<RgbaImage> decode_png(std::string_view bytes);

// The bytes themselves when they decode as a whole within the side limit:
// a PNG file needs no new encoding to be handed on.
std::optional<std::string> checked_png(std::string_view bytes);

}  // namespace kelvo::platform
