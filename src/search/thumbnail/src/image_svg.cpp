// SVG through librsvg onto a cairo surface. The document comes from memory
// with no base location: librsvg then refuses every reference other than
// inline data, so a picture cannot make us read files or fetch URLs.

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

#include "kelvo/thumbnail/image.h"

namespace kelvo::thumbnail {
namespace {

// Width over height from the width and height attributes, else the view
// box; 1 when the document states neither.
double aspect_ratio(RsvgHandle* handle) {
  double width = 0, height = 0;
  // This fails when the size cannot be turned into pixels, as with percentages. The view box then
  // decides, so one of 200 by 100 gives 2.
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0 && height > 0)
    return width / height;
  gboolean has_width = FALSE, has_height = FALSE, has_box = FALSE;
  RsvgLength w, h;
  RsvgRectangle box;
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_box, &box);
  if (has_box && box.width > 0 && box.height > 0) return box.width / box.height;
  return 1.0;
}

// Straight RGBA from cairo's premultiplied native-endian ARGB.
Image from_cairo(cairo_surface_t* surface, std::uint32_t width, std::uint32_t height) {
  // Cairo may pad its rows, so the source steps by stride while the output rows are packed.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    std::uint8_t* out = &image.rgba[std::size_t(y) * width * 4];
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      // Each pixel is a native 32-bit integer with alpha in the top byte, so shifts pick out the
      // channels whatever the byte order. Shifts of 16, 8 and 0 give red, green and blue.
      const std::uint32_t pixel = row[x], alpha = pixel >> 24;
      out[3] = std::uint8_t(alpha);
      // Testing alpha in the loop condition avoids dividing by zero and leaves transparent pixels
      // at the zeros they were created with. For alpha 128 and a stored red of 64, the result is
      // (16320 + 64) / 128 = 128.
      for (int c = 0; c < 3 && alpha; ++c)
        out[c] = std::uint8_t(std::min<std::uint32_t>(
            255, (((pixel >> (16 - 8 * c)) & 0xFF) * 255 + alpha / 2) / alpha));
    }
  }
  return image;
}

}  // namespace

// The picture is drawn at its final size, with the longer side equal to the bound, so small
// drawings are enlarged as well. The document contributes only its proportions, not its stated
// size.
Expected<Image, std::string> render_svg(std::string_view bytes, std::uint32_t bound) {
  bound = std::max(bound, 1u);
  // Neither side exceeds the bound, so its square covers every possible surface and the check can
  // come before parsing.
  if (std::uint64_t(bound) * bound > kLocalPixelLimit)
    return Unexpected(std::string("image is larger than the pixel limit"));
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()),
                                                 bytes.size(), &error);
  if (!handle) {
    // The message is copied out before g_clear_error frees it.
    std::string text = std::string("SVG: ") + (error ? error->message : "unreadable");
    g_clear_error(&error);
    return Unexpected(std::move(text));
  }
  const double aspect = aspect_ratio(handle);
  const auto side = [bound](double length) {
    // Very long shapes keep one pixel on the short side: an aspect of 1000 with a bound of 256
    // gives 0.256, which rounds to 0 and is raised to 1.
    return std::clamp<std::uint32_t>(std::uint32_t(std::lround(length)), 1, bound);
  };
  // An aspect of 2 with a bound of 256 gives 256 by 128, and an aspect of 0.5 gives 128 by 256.
  const std::uint32_t width = aspect >= 1 ? bound : side(bound * aspect);
  const std::uint32_t height = aspect >= 1 ? side(bound / aspect) : bound;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
  cairo_t* context = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, double(width), double(height)};
  const bool drawn = rsvg_handle_render_document(handle, context, &viewport, &error);
  // Starting from a failure lets every outcome below run through the same releases and a single
  // return.
  Expected<Image, std::string> result = Unexpected(std::string("SVG: cannot be drawn"));
  if (!drawn && error) result = Unexpected(std::string("SVG: ") + error->message);
  g_clear_error(&error);
  cairo_destroy(context);
  g_object_unref(handle);
  if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    // Cairo requires a flush before the pixel memory is read directly. The surface is destroyed
    // only after from_cairo has copied that memory.
    cairo_surface_flush(surface);
    result = from_cairo(surface, width, height);
  }
  cairo_surface_destroy(surface);
  return result;
}

}  // namespace kelvo::thumbnail
