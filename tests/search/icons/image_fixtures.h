#pragma once
// Small pictures in every decoded format, written by the formats' own
// libraries (WebP, GIF, TIFF) or by hand (BMP, ICO), for decoder tests.

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/thumbnail/image.h"

namespace kelvo::testing {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Pixel (x, y) is colours[(x + 2 * y) % colours.size()].
thumbnail::Image pattern(std::uint32_t width, std::uint32_t height,
                         const std::vector<Rgba>& colours);
Rgba pixel(const thumbnail::Image& image, std::uint32_t x, std::uint32_t y);

struct BmpOptions {
  std::uint16_t bits = 24;
  bool bitfields = false;  // channel masks (16 and 32 bits); with alpha at 32
  bool top_down = false;
  std::uint32_t header = 40;  // 12, 40 or 124
};
// Colours for 1 to 8 bits come from the picture's own distinct colours; 16
// and 32 bits keep the top bits of each channel (5-5-5, or 5-6-5 and 8-8-8-8
// with masks; 32 bits without masks leave the fourth byte 0).
std::string bmp(const thumbnail::Image& image, const BmpOptions& options);
// The bitmap of an icon entry: info header, colours, then the 1-bit mask
// (set where the picture's alpha is 0).
std::string icon_bitmap(const thumbnail::Image& image, std::uint16_t bits);
// An icon file of the given entries (PNG or icon bitmaps) with their sizes.
struct IconEntry {
  std::uint32_t width, height;
  std::uint16_t bits;
  std::string bytes;
};
std::string ico(const std::vector<IconEntry>& entries);

std::string webp_lossless(const thumbnail::Image& image);
// Two frames of the canvas's size; the encoder stores only what each
// covers or changes.
std::string webp_animation(const thumbnail::Image& first, const thumbnail::Image& second);

struct GifFrame {
  thumbnail::Image image;  // opaque pixels, at most 255 colours; alpha 0 becomes transparent
  int left = 0, top = 0;
  bool interlace = false;
};
std::string gif(std::uint32_t width, std::uint32_t height, const std::vector<GifFrame>& frames);

struct TiffOptions {
  int channels = 4;  // 1 (grey), 3 (RGB) or 4 (RGB with unassociated alpha)
  bool big_endian = false;
  std::uint32_t rows_per_strip = 2;
};
std::string tiff(const thumbnail::Image& image, const TiffOptions& options);

}  // namespace kelvo::testing
