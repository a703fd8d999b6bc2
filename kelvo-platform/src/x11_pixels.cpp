/*
 * Turns raw image bytes into channel values: x11_pixel joins a pixel's bytes into one integer, and
 * x11_channel cuts a channel out of it by a mask.
 */
#include "x11_pixels.h"

#include <bit>

namespace kelvo::platform {

const xcb_visualtype_t* x11_root_visual(const xcb_screen_t* screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
       xcb_depth_next(&depths))
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals))
      if (visuals.data->visual_id == screen->root_visual) return visuals.data;
  return nullptr;
}

double x11_channel(std::uint32_t pixel, std::uint32_t mask) {
  // A zero mask would make the shift 32, which is undefined for a 32-bit value.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  // Mask 0xf800 shifts by 11 to a top of 31, so pixel 0x8000 gives 16/31.
  const std::uint32_t top = mask >> shift;
  return double((pixel & mask) >> shift) / double(top);
}

std::uint32_t x11_pixel(const std::uint8_t* data, int bytes, bool msb_first) {
  std::uint32_t pixel = 0;
  for (int i = 0; i < bytes; ++i) {
    // Bytes 34 12, least significant first, are taken from the end and give 0x1234.
    const int at = msb_first ? i : bytes - 1 - i;
    pixel = (pixel << 8) | data[at];
  }
  return pixel;
}

}  // namespace kelvo::platform
