#pragma once
// One decoder per format; decode_image picks by content. Each reads its
// header and refuses a picture above `max_pixels` before allocating for it.

#include <cstdint>
#include <string_view>

#include "kelvo/thumbnail/image.h"

namespace kelvo::thumbnail {

Expected<Image, std::string> decode_png(std::string_view bytes, std::uint64_t max_pixels);
Expected<Image, std::string> decode_jpeg(std::string_view bytes, std::uint64_t max_pixels);
Expected<Image, std::string> decode_gif(std::string_view bytes, std::uint64_t max_pixels);
Expected<Image, std::string> decode_webp(std::string_view bytes, std::uint64_t max_pixels);
Expected<Image, std::string> decode_tiff(std::string_view bytes, std::uint64_t max_pixels);
Expected<Image, std::string> decode_bmp(std::string_view bytes, std::uint64_t max_pixels);
Expected<Image, std::string> decode_ico(std::string_view bytes, std::uint64_t max_pixels);
// The bytes of the picture decode_ico shows: the largest complete entry.
Expected<std::string_view, std::string> best_icon_entry(std::string_view bytes);
// A bitmap inside an icon file: the info header without a file header, twice
// the height (colours, then a 1-bit transparency mask).
Expected<Image, std::string> decode_icon_bitmap(std::string_view bytes, std::uint64_t max_pixels);

// Little-endian fields; the caller has checked that the bytes are there.
inline std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
inline std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16);
}
inline std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

// The checks every decoder shares.
bool over_limit(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels);
Unexpected<std::string> pixel_limit_error();

}  // namespace kelvo::thumbnail
