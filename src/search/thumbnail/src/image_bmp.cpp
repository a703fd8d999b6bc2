// Windows bitmaps by own code: 1, 4 and 8 bits through a palette, 16, 24 and
// 32 bits direct, uncompressed or with channel masks, rows stored bottom-up
// or top-down. Icon files hold the same bitmaps without the file header and
// with a 1-bit transparency mask below the colours.

#include <algorithm>
#include <bit>
#include <cstring>

#include "image_codecs.h"

namespace kelvo::thumbnail {
namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kAlphaBitfields = 6;
constexpr std::size_t kFileHeaderSize = 14;

// One colour channel under its mask, widened or narrowed to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (!mask) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  std::uint8_t operator()(std::uint32_t pixel, std::uint8_t absent) const {
    if (!mask) return absent;
    return std::uint8_t((std::uint64_t((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint32_t bits = 0;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha
  std::string_view palette;
  std::size_t palette_entry = 4;
  std::string_view pixels;  // from the first stored row to the end of the input
};

Unexpected<std::string> bad(const char* what) { return Unexpected(std::string("BMP: ") + what); }

std::uint64_t row_stride(std::uint64_t width, std::uint32_t bits) {
  return (width * bits + 31) / 32 * 4;
}

// The info header at the start of `dib`; `pixels_at` is where the rows begin
// within `all` (0: right after the palette, as in icon files).
Expected<Bitmap, std::string> read_info(std::string_view all, std::size_t dib_at,
                                        std::size_t pixels_at, bool icon) {
  const std::string_view dib = all.substr(dib_at);
  if (dib.size() < 12) return bad("truncated header");
  const std::uint32_t header = le32(dib, 0);
  if (header != 12 && (header < 40 || header > dib.size())) return bad("unknown header");
  Bitmap map;
  std::int64_t width = 0, height = 0;
  std::uint32_t compression = kRgb, colours = 0;
  if (header == 12) {
    width = le16(dib, 4);
    height = le16(dib, 6);
    map.bits = le16(dib, 10);
    map.palette_entry = 3;
  } else {
    width = std::int32_t(le32(dib, 4));
    height = std::int32_t(le32(dib, 8));
    map.bits = le16(dib, 14);
    compression = le32(dib, 16);
    colours = le32(dib, 32);
  }
  if (icon) height /= 2;
  map.top_down = height < 0;
  if (width <= 0 || height == 0) return bad("zero or negative size");
  map.width = std::uint32_t(width);
  map.height = std::uint32_t(height < 0 ? -height : height);
  if (map.bits != 1 && map.bits != 4 && map.bits != 8 && map.bits != 16 && map.bits != 24 &&
      map.bits != 32)
    return bad("unsupported bit depth");

  std::size_t after_header = header;
  if (compression == kBitfields || compression == kAlphaBitfields) {
    if (map.bits != 16 && map.bits != 32) return bad("channel masks need 16 or 32 bits");
    const std::size_t count = compression == kAlphaBitfields ? 4 : 3;
    // Masks follow a 40-byte header and sit inside the longer ones.
    after_header = std::max<std::size_t>(header, 40 + 4 * count);
    if (dib.size() < 40 + 4 * count) return bad("truncated channel masks");
    for (std::size_t i = 0; i < count; ++i) map.masks[i] = le32(dib, 40 + 4 * i);
    if (header >= 56 && count == 3) map.masks[3] = le32(dib, 52);
    if (!map.masks[0] || !map.masks[1] || !map.masks[2]) return bad("empty channel mask");
  } else if (compression != kRgb) {
    return bad("unsupported compression");
  } else if (map.bits == 16) {
    map.masks[0] = 0x7C00, map.masks[1] = 0x03E0, map.masks[2] = 0x001F;
  } else if (map.bits == 32) {
    map.masks[0] = 0xFF0000, map.masks[1] = 0xFF00, map.masks[2] = 0xFF;
    // Icons keep alpha in the fourth byte; plain bitmaps leave it unused.
    if (icon) map.masks[3] = 0xFF000000;
  }

  if (map.bits <= 8) {
    const std::uint64_t full = std::uint64_t(1) << map.bits;
    std::uint64_t count = colours && colours < full ? colours : full;
    // A file's palette may stop short where its rows begin.
    if (pixels_at > dib_at + after_header)
      count =
          std::min<std::uint64_t>(count, (pixels_at - dib_at - after_header) / map.palette_entry);
    const std::uint64_t bytes = count * map.palette_entry;
    if (after_header + bytes > dib.size()) return bad("truncated palette");
    map.palette = dib.substr(after_header, bytes);
    after_header += bytes;
  }
  const std::size_t start = pixels_at ? pixels_at : dib_at + after_header;
  if (start > all.size()) return bad("pixel data outside the file");
  map.pixels = all.substr(start);
  return map;
}

// Straight RGBA rows, top to bottom; `alpha_seen` tells whether any pixel
// carried a non-zero alpha of its own (otherwise all are opaque).
Expected<Image, std::string> read_pixels(const Bitmap& map, std::uint64_t max_pixels,
                                         bool& alpha_seen) {
  if (over_limit(map.width, map.height, max_pixels)) return pixel_limit_error();
  const std::uint64_t stride = row_stride(map.width, map.bits);
  if (stride * map.height > map.pixels.size()) return bad("truncated pixel data");
  const Channel red(map.masks[0]), green(map.masks[1]), blue(map.masks[2]), alpha(map.masks[3]);
  const std::size_t colours = map.palette.size() / map.palette_entry;
  Image image{map.width, map.height, {}};
  image.rgba.resize(std::size_t(map.width) * map.height * 4);
  alpha_seen = false;
  for (std::uint32_t row = 0; row < map.height; ++row) {
    const std::uint32_t y = map.top_down ? row : map.height - 1 - row;
    const auto* in = reinterpret_cast<const std::uint8_t*>(map.pixels.data()) + row * stride;
    std::uint8_t* out = &image.rgba[std::size_t(y) * map.width * 4];
    for (std::uint32_t x = 0; x < map.width; ++x, out += 4) {
      if (map.bits <= 8) {
        const std::uint32_t per_byte = 8 / map.bits;
        const std::uint32_t shift = 8 - map.bits * (x % per_byte + 1);
        const std::uint32_t index = (in[x / per_byte] >> shift) & ((1u << map.bits) - 1);
        if (index < colours) {
          const char* entry = map.palette.data() + index * map.palette_entry;
          out[0] = std::uint8_t(entry[2]), out[1] = std::uint8_t(entry[1]);
          out[2] = std::uint8_t(entry[0]);
        }
        out[3] = 255;
      } else if (map.bits == 24) {
        const std::uint8_t* p = in + std::size_t(x) * 3;
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
      } else {
        const std::uint8_t* p = in + std::size_t(x) * (map.bits / 8);
        const std::uint32_t pixel =
            map.bits == 16 ? p[0] | (p[1] << 8)
                           : p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
        out[0] = red(pixel, 0), out[1] = green(pixel, 0), out[2] = blue(pixel, 0);
        out[3] = alpha(pixel, 255);
        if (alpha.mask && out[3]) alpha_seen = true;
      }
    }
  }
  // An alpha channel of nothing but zeros is a writer's habit, not a
  // transparent picture.
  if (alpha.mask && !alpha_seen)
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

}  // namespace

Expected<Image, std::string> decode_bmp(std::string_view bytes, std::uint64_t max_pixels) {
  if (bytes.size() < kFileHeaderSize || bytes.substr(0, 2) != "BM") return bad("not a bitmap");
  auto map = read_info(bytes, kFileHeaderSize, le32(bytes, 10), false);
  if (!map) return Unexpected(map.error());
  bool alpha_seen = false;
  return read_pixels(*map, max_pixels, alpha_seen);
}

Expected<Image, std::string> decode_icon_bitmap(std::string_view bytes, std::uint64_t max_pixels) {
  auto map = read_info(bytes, 0, 0, true);
  if (!map) return Unexpected(map.error());
  bool alpha_seen = false;
  auto image = read_pixels(*map, max_pixels, alpha_seen);
  if (!image || alpha_seen) return image;
  // Without alpha of their own, icons are cut out by the mask below the
  // colours (1 = transparent), when the file has it.
  const std::uint64_t stride = row_stride(map->width, 1);
  const std::uint64_t colours = row_stride(map->width, map->bits) * map->height;
  if (colours + stride * map->height > map->pixels.size()) return image;
  const auto* mask = reinterpret_cast<const std::uint8_t*>(map->pixels.data()) + colours;
  for (std::uint32_t row = 0; row < map->height; ++row) {
    const std::uint32_t y = map->top_down ? row : map->height - 1 - row;
    for (std::uint32_t x = 0; x < map->width; ++x) {
      const bool clear = (mask[row * stride + x / 8] >> (7 - x % 8)) & 1;
      std::uint8_t* out = &image->rgba[(std::size_t(y) * map->width + x) * 4];
      if (clear)
        std::memset(out, 0, 4);
      else
        out[3] = 255;
    }
  }
  return image;
}

}  // namespace kelvo::thumbnail
