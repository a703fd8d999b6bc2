// PNG through libpng's simplified interface, which checks every chunk and
// reports errors as values.

#include <png.h>

#include <cstring>

#include "image_codecs.h"

namespace kelvo::thumbnail {

Expected<Image, std::string> decode_png(std::string_view bytes, std::uint64_t max_pixels) {
  png_image png;
  // libpng expects a zeroed struct with its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return Unexpected(std::string("PNG: ") + png.message);
  // The header alone gives the size, so the limit is applied before any pixel memory is reserved.
  // Stopping between begin and finish leaves libpng's state to be freed by hand;
  // png_image_finish_read frees it itself.
  if (std::uint64_t(png.width) * png.height > max_pixels) {
    png_image_free(&png);
    return Unexpected(std::string("image is larger than the pixel limit"));
  }
  png.format = PNG_FORMAT_RGBA;
  Image image{png.width, png.height, {}};
  // PNG_IMAGE_SIZE depends on the format, so RGBA has to be chosen first: a 10 by 5 picture then
  // needs 200 bytes.
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
    return Unexpected(std::string("PNG: ") + png.message);
  return image;
}

Expected<std::string, std::string> encode_png(const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, this pass only works out the encoded size; the second pass writes into a
  // string of that length.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
    return Unexpected(std::string("PNG: ") + png.message);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
    return Unexpected(std::string("PNG: ") + png.message);
  out.resize(size);
  return out;
}

}  // namespace kelvo::thumbnail
