// The area-averaging reduction: every source pixel counts towards exactly
// one target pixel.

#include <algorithm>

#include "kelvo/thumbnail/image.h"

namespace kelvo::thumbnail {

// The smaller of the two ratios is used so that both sides fit: 4000 by 3000 with a bound of 256
// scales by 0.064 to 256 by 192. A size already within the bound is returned as it is, never
// enlarged.
ImageSize fit_size(ImageSize size, std::uint32_t bound) {
  if (size.width <= bound && size.height <= bound) return size;
  const double scale = std::min(double(bound) / size.width, double(bound) / size.height);
  const auto side = [&](std::uint32_t length) {
    // Rounds to nearest but keeps at least one pixel: 10000 by 10 with a bound of 256 gives a
    // height of 0.256, which would round to 0. The upper limit is at least 1 so that clamp's range
    // stays valid for a bound of 0.
    return std::clamp<std::uint32_t>(std::uint32_t(length * scale + 0.5), 1, std::max(bound, 1u));
  };
  return {side(size.width), side(size.height)};
}

Image reduce_to_fit(const Image& image, std::uint32_t bound) {
  if (image.width <= bound && image.height <= bound) return image;
  const ImageSize size = fit_size({image.width, image.height}, bound);
  Image out{size.width, size.height, {}};
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Each range ends where the next begins, so no row is skipped or counted twice: 5 rows into 2
    // gives rows 0 to 1 and 2 to 4. The product is taken in 64 bits because it can exceed 32.
    const std::uint32_t y0 = std::uint64_t(y) * image.height / out.height;
    const std::uint32_t y1 =
        std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * image.height / out.height));
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t x0 = std::uint64_t(x) * image.width / out.width;
      const std::uint32_t x1 =
          std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * image.width / out.width));
      // Colours weighted by alpha, so transparent pixels do not darken edges.
      std::uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = &image.rgba[(std::size_t(sy) * image.width + x0) * 4];
        for (std::uint32_t sx = x0; sx < x1; ++sx, p += 4) {
          r += std::uint64_t(p[0]) * p[3];
          g += std::uint64_t(p[1]) * p[3];
          b += std::uint64_t(p[2]) * p[3];
          a += p[3];
          ++n;
        }
      }
      std::uint8_t* q = &out.rgba[(std::size_t(y) * out.width + x) * 4];
      // Adding half the divisor rounds to nearest. An opaque pixel of red 200 beside a fully
      // transparent one gives (51000 + 127) / 255 = 200, so the colour is kept, while alpha
      // becomes (255 + 1) / 2 = 128.
      q[0] = a ? std::uint8_t((r + a / 2) / a) : 0;
      q[1] = a ? std::uint8_t((g + a / 2) / a) : 0;
      q[2] = a ? std::uint8_t((b + a / 2) / a) : 0;
      q[3] = std::uint8_t((a + n / 2) / n);
    }
  }
  return out;
}

}  // namespace kelvo::thumbnail
