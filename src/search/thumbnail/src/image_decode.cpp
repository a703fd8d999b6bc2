// The choice of decoder by content, after a header-only size check against
// the caller's pixel limit.

#include "image_codecs.h"

namespace kelvo::thumbnail {

bool over_limit(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
  // The 64-bit parameters keep the product of two 32-bit sides from wrapping: 65536 x 65536 gives
  // 4294967296, not 0. A picture exactly at the limit passes.
  return width * height > max_pixels;
}

Unexpected<std::string> pixel_limit_error() {
  return Unexpected(std::string("image is larger than the pixel limit"));
}

Expected<Image, std::string> decode_image(std::string_view bytes, std::uint64_t max_pixels) {
  auto size = read_image_size(bytes);
  if (!size) return Unexpected(size.error());
  if (over_limit(size->width, size->height, max_pixels)) return pixel_limit_error();
  // Short prefixes are enough from here on, since read_image_size has already matched the fuller
  // signatures.
  if (bytes.starts_with("\x89PNG")) return decode_png(bytes, max_pixels);
  if (bytes.starts_with("\xFF\xD8")) return decode_jpeg(bytes, max_pixels);
  if (bytes.starts_with("GIF8")) return decode_gif(bytes, max_pixels);
  if (bytes.starts_with("RIFF")) return decode_webp(bytes, max_pixels);
  if (bytes.starts_with("II") || bytes.starts_with("MM")) return decode_tiff(bytes, max_pixels);
  if (bytes.starts_with("BM")) return decode_bmp(bytes, max_pixels);
  // The explicit length keeps both zero bytes; a plain literal would end at the first and give an
  // empty prefix, which matches everything.
  if (bytes.starts_with(std::string_view("\0\0", 2))) return decode_ico(bytes, max_pixels);
  return Unexpected(std::string("no decoder for this image format"));
}

}  // namespace kelvo::thumbnail
