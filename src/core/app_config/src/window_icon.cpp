#include "window_icon.h"

#include <algorithm>
#include <cmath>

#include "kelvo/app_config/app_context.h"

namespace kelvo::app_config::detail {

std::vector<std::uint8_t> default_window_icon_pixels() {
  constexpr int kSize = kWindowIconSize;
  constexpr double kRadius = 7.0;
  constexpr int kSamples = 4;  // per axis, so the curved edges are smooth
  constexpr std::uint8_t kColour[3] = {0x5B, 0x4B, 0xE0};
  std::vector<std::uint8_t> pixels(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int inside = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = x + (sx + 0.5) / kSamples;
          const double py = y + (sy + 0.5) / kSamples;
          // Distance beyond the inner rectangle whose corners are the arcs' centres.
          const double dx = std::max({kRadius - px, px - (kSize - kRadius), 0.0});
          const double dy = std::max({kRadius - py, py - (kSize - kRadius), 0.0});
          if (dx * dx + dy * dy <= kRadius * kRadius) ++inside;
        }
      }
      std::uint8_t* p = &pixels[(y * kSize + x) * 4];
      p[0] = kColour[0];
      p[1] = kColour[1];
      p[2] = kColour[2];
      p[3] = static_cast<std::uint8_t>(inside * 255 / (kSamples * kSamples));
    }
  }
  return pixels;
}

}  // namespace kelvo::app_config::detail
