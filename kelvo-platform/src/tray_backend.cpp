// PNG decoding for status-bar icons, with libpng's simplified reader: the
// header is read first so an oversized image is refused before its pixels
// get any memory.

#include <png.h>

#include "kelvo/platform/tray_backend.h"

namespace kelvo::platform {

kelvo::Expected<TrayIconImage, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return kelvo::Unexpected(std::string(image.message));
  if (image.width == 0 || image.height == 0 || image.width > kMaxTrayIconSide ||
      image.height > kMaxTrayIconSide) {
    const auto size = std::to_string(image.width) + " x " + std::to_string(image.height);
    png_image_free(&image);
    return kelvo::Unexpected("image of " + size + " pixels exceeds " +
                             std::to_string(kMaxTrayIconSide) + " x " +
                             std::to_string(kMaxTrayIconSide));
  }
  image.format = PNG_FORMAT_RGBA;
  TrayIconImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return kelvo::Unexpected(std::move(message));
  }
  return decoded;
}

}  // namespace kelvo::platform
