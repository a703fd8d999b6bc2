#include "png_image.h"

#include <png.h>

namespace kelvo::platform {

namespace {

void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

// libpng reports a failure by longjmp to the setjmp here: the caller owns every C++ object, so
// none is alive in this frame to be left indeterminate or skipped.
bool write_rgba_png(png_structp png, png_infop info, const RgbaImage& image, png_bytep* rows,
                    std::string* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_to_string, no_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace

// Icons are written often and read by our own caches: the fast zlib level and
// the "up" filter alone, instead of trying every filter on every row, make
// an icon a few times cheaper at a slightly larger size.
std::optional<std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  std::string out;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.rgba.data() + std::size_t{y} * image.width * 4);
  const bool written = write_rgba_png(png, info, image, rows.data(), &out);
  png_destroy_write_struct(&png, &info);
  if (!written) return std::nullopt;
  return out;
}

std::optional<RgbaImage> decode_png(std::string_view bytes) {
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&header, bytes.data(), bytes.size())) return std::nullopt;
  if (header.width == 0 || header.height == 0 || header.width > kMaxIconSide ||
      header.height > kMaxIconSide) {
    png_image_free(&header);
    return std::nullopt;
  }
  header.format = PNG_FORMAT_RGBA;
  RgbaImage image{header.width, header.height, {}};
  image.rgba.resize(PNG_IMAGE_SIZE(header));
  if (!png_image_finish_read(&header, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&header);
    return std::nullopt;
  }
  return image;
}

std::optional<std::string> checked_png(std::string_view bytes) {
  if (!decode_png(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace kelvo::platform
