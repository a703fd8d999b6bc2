/*
 * Walks the images packed in a window's icon property, keeps the one that best suits the wanted
 * size, and encodes it as PNG. Candidates are views into the caller's data; pixels are copied only
 * for the winner.
 */
#include "x11_window_icon.h"

#include "png_image.h"

namespace kelvo::platform {

namespace {

struct WindowIconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint32_t> pixels;
};

bool icon_covers(const WindowIconImage& image, std::uint32_t size) {
  return image.width >= size && image.height >= size;
}

std::uint64_t icon_area(const WindowIconImage& image) {
  return std::uint64_t{image.width} * image.height;
}

}  // namespace

std::optional<std::string> window_icon_png(std::span<const std::uint32_t> cardinals,
                                           std::uint32_t size) {
  std::optional<WindowIconImage> best;
  while (cardinals.size() >= 2) {
    const WindowIconImage header{cardinals[0], cardinals[1], {}};
    // The subtraction cannot wrap, as the loop requires two cardinals. A bad header ends the walk
    // because the next image's position depends on this one's size; images before it still count.
    if (header.width == 0 || header.height == 0 || header.width > kMaxIconSide ||
        header.height > kMaxIconSide || icon_area(header) > cardinals.size() - 2)
      break;
    const WindowIconImage image{header.width, header.height,
                                cardinals.subspan(2, icon_area(header))};
    cardinals = cardinals.subspan(2 + icon_area(header));
    // For size 32 and square icons of 16, 64 and 48, the 16 is taken first, 64 replaces it by
    // covering the size, and 48 wins as the smaller cover. For size 128 none covers, so 64 wins.
    // On equal areas the earlier image stays.
    const bool better =
        !best || (icon_covers(image, size)
                      ? !icon_covers(*best, size) || icon_area(image) < icon_area(*best)
                      : !icon_covers(*best, size) && icon_area(image) > icon_area(*best));
    if (better) best = image;
  }
  if (!best) return std::nullopt;
  RgbaImage rgba{best->width, best->height, {}};
  rgba.rgba.reserve(best->pixels.size() * 4);
  for (const std::uint32_t argb : best->pixels) {
    // The casts keep the low byte, so 0x80ff0000 becomes ff 00 00 80, with alpha moved last.
    rgba.rgba.push_back(static_cast<std::uint8_t>(argb >> 16));
    rgba.rgba.push_back(static_cast<std::uint8_t>(argb >> 8));
    rgba.rgba.push_back(static_cast<std::uint8_t>(argb));
    rgba.rgba.push_back(static_cast<std::uint8_t>(argb >> 24));
  }
  return encode_png(rgba);
}

}  // namespace kelvo::platform
