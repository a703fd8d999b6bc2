/*
 * Works out a picture's size from its header without decoding pixels. read_image_size matches
 * signatures and reads the sides at fixed offsets, or hands JPEG, TIFF and icons to a parser of
 * their own. read_image_size_of_file does the same with the start of a file and reads further only
 * for TIFF and large icons. tiff_size gets its bytes through a Fetch, so one parser serves both
 * memory and files. Successful sizes come from sized, which refuses a zero side.
 */
#include <fstream>
#include <functional>
#include <optional>

#include "image_codecs.h"

namespace kelvo::thumbnail {
namespace {

// Enough of any supported header; JPEG frames may come after large segments,
// so JPEG walks its segments within this window.
constexpr std::size_t kHeaderWindow = 256 * 1024;
// Icon files are read whole: the entry shown may lie anywhere in them.
constexpr std::size_t kMaxIconFile = 16 << 20;

// Big-endian counterparts of le16 and le32; here too the caller has checked that the bytes are
// there.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}

Expected<ImageSize, std::string> sized(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return Unexpected(std::string("image has a zero dimension"));
  return ImageSize{width, height};
}

// Hops from segment to segment, starting behind the two-byte start marker, until one is a frame
// header.
Expected<ImageSize, std::string> jpeg_size(std::string_view b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (std::uint8_t(b[at]) != 0xFF) return Unexpected(std::string("corrupt JPEG marker"));
    const std::uint8_t marker = std::uint8_t(b[at + 1]);
    // Extra 0xFF bytes may pad the space before a marker, so move on by one byte only.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers stand alone, with no length field to skip by.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const std::uint32_t length = be16(b, at + 2);
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 20.
    if (length < 2) return Unexpected(std::string("corrupt JPEG segment"));
    // 0xC4, 0xC8 and 0xCC lie in the frame range but do not start a frame.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) break;
      // The height is stored before the width, after the marker, the length and one precision
      // byte.
      return sized(be16(b, at + 7), be16(b, at + 5));
    }
    at += 2 + length;
  }
  return Unexpected(std::string("JPEG frame header not found"));
}

// `length` bytes at `offset` of the whole input, or none past its end.
using Fetch = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t length)>;

bool is_tiff(std::string_view b) {
  return b.size() >= 8 && (b.substr(0, 4) == std::string_view("II*\0", 4) ||
                           b.substr(0, 4) == std::string_view("MM\0*", 4) ||
                           b.substr(0, 4) == std::string_view("II+\0", 4) ||
                           b.substr(0, 4) == std::string_view("MM\0+", 4));
}

// The width and length tags of the first directory, in the file's byte
// order; BigTIFF has wider counts and offsets.
Expected<ImageSize, std::string> tiff_size(std::string_view b, const Fetch& fetch) {
  const bool little = b[0] == 'I';
  const auto number = [little](std::string_view at, std::size_t width) {
    std::uint64_t value = 0;
    // Bytes 01 02 give 0x0201 in a little-endian file and 0x0102 in a big-endian one.
    for (std::size_t i = 0; i < width; ++i)
      value |= std::uint64_t(std::uint8_t(at[little ? i : width - 1 - i])) << (8 * i);
    return value;
  };
  const bool big = number(b.substr(2), 2) == 43;
  if (big && b.size() < 16) return Unexpected(std::string("truncated TIFF header"));
  const std::uint64_t directory = big ? number(b.substr(8), 8) : number(b.substr(4), 4);
  const std::size_t count_width = big ? 8 : 2, entry_width = big ? 20 : 12;
  const auto count_bytes = fetch(directory, count_width);
  if (!count_bytes) return Unexpected(std::string("TIFF directory outside the file"));
  // The cap bounds what a corrupt count can make fetch allocate: at most 4096 * 20 = 81920 bytes.
  const std::uint64_t count = std::min<std::uint64_t>(number(*count_bytes, count_width), 4096);
  const auto entries = fetch(directory + count_width, count * entry_width);
  if (!entries) return Unexpected(std::string("truncated TIFF directory"));
  std::uint64_t width = 0, height = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view entry = std::string_view(*entries).substr(i * entry_width, entry_width);
    const std::uint64_t tag = number(entry, 2), type = number(entry.substr(2), 2);
    const std::size_t value_at = big ? 12 : 8;
    // SHORT (3) or LONG (4) values sit in the entry itself.
    const std::uint64_t value = type == 3   ? number(entry.substr(value_at), 2)
                                : type == 4 ? number(entry.substr(value_at), 4)
                                            : 0;
    // A tag that is absent or of another type leaves 0, which sized turns into an error.
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (width > UINT32_MAX || height > UINT32_MAX)
    return Unexpected(std::string("TIFF size out of range"));
  return sized(std::uint32_t(width), std::uint32_t(height));
}

// The size of the entry decode_ico shows.
Expected<ImageSize, std::string> icon_size(std::string_view b) {
  const auto entry = best_icon_entry(b);
  if (!entry) return Unexpected(entry.error());
  if (entry->starts_with("\x89PNG")) return read_image_size(*entry);
  if (entry->size() < 12) return Unexpected(std::string("truncated icon bitmap"));
  // The stored height covers the colours and the mask below them, so 32 x 64 means a 32 x 32 icon.
  if (le32(*entry, 0) == 12) return sized(le16(*entry, 4), le16(*entry, 6) / 2);
  if (entry->size() < 16) return Unexpected(std::string("truncated icon bitmap"));
  // Widened to 64 bits so that negating the lowest 32-bit value cannot overflow.
  const std::int64_t height = static_cast<std::int32_t>(le32(*entry, 8));
  const std::int64_t width = static_cast<std::int32_t>(le32(*entry, 4));
  if (width <= 0) return Unexpected(std::string("icon bitmap has no width"));
  return sized(std::uint32_t(width), std::uint32_t((height < 0 ? -height : height) / 2));
}

bool is_icon(std::string_view b) {
  return b.size() >= 6 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4);
}

}  // namespace

Expected<ImageSize, std::string> read_image_size(std::string_view b) {
  // IHDR has to be the first chunk, which puts the width at byte 16 and the height at 20.
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR")
    return sized(be32(b, 16), be32(b, 20));
  if (b.size() >= 4 && std::uint8_t(b[0]) == 0xFF && std::uint8_t(b[1]) == 0xD8)
    return jpeg_size(b);
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return sized(le16(b, 6), le16(b, 8));
  // Windows bitmaps: the old 12-byte header has 16-bit sizes.
  if (b.size() >= 22 && b.substr(0, 2) == "BM" && le32(b, 14) == 12)
    return sized(le16(b, 18), le16(b, 20));
  if (b.size() >= 26 && b.substr(0, 2) == "BM") {
    // A negative height marks rows stored top-down; only its magnitude is the size.
    const std::int32_t height = static_cast<std::int32_t>(le32(b, 22));
    return sized(le32(b, 18),
                 static_cast<std::uint32_t>(height < 0 ? -std::int64_t(height) : height));
  }
  if (b.size() >= 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    const std::string_view chunk = b.substr(12, 4);
    // Both sides are stored less one in 24 bits, so 639 means 640.
    if (chunk == "VP8X") return sized(le24(b, 24) + 1, le24(b, 27) + 1);
    if (chunk == "VP8L" && std::uint8_t(b[20]) == 0x2F) {
      // Two 14-bit fields packed together, width lowest, each again stored less one.
      const std::uint32_t bits = le32(b, 21);
      return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    // The upper two bits of each field are a scaling hint, not part of the size.
    if (chunk == "VP8 ") return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  if (is_tiff(b))
    return tiff_size(b,
                     [b](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
                       // Subtracting instead of adding keeps a huge offset from wrapping around
                       // into range.
                       if (offset > b.size() || length > b.size() - offset) return std::nullopt;
                       return std::string(b.substr(offset, length));
                     });
  if (is_icon(b)) return icon_size(b);
  return Unexpected(std::string("unsupported or truncated image header"));
}

Expected<ImageSize, std::string> read_image_size_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Unexpected(std::string("cannot open the file"));
  std::string header(kHeaderWindow, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<std::size_t>(in.gcount()));
  // A full window means the icon file may go on, so it is read again from the start; a shorter one
  // is already complete.
  if (is_icon(header) && header.size() == kHeaderWindow) {
    std::string whole(kMaxIconFile, '\0');
    in.clear();
    in.seekg(0);
    in.read(whole.data(), static_cast<std::streamsize>(whole.size()));
    whole.resize(static_cast<std::size_t>(in.gcount()));
    return read_image_size(whole);
  }
  if (is_tiff(header))
    // The first directory often follows the pixel data, far past the window.
    return tiff_size(header,
                     [&in](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
                       std::string bytes(length, '\0');
                       // An earlier read that hit the end of the file leaves the stream failed,
                       // and seeking would then do nothing.
                       in.clear();
                       in.seekg(static_cast<std::streamoff>(offset));
                       in.read(bytes.data(), static_cast<std::streamsize>(length));
                       // A short read means the range runs past the end, which Fetch reports as
                       // none.
                       if (static_cast<std::size_t>(in.gcount()) != length) return std::nullopt;
                       return bytes;
                     });
  return read_image_size(header);
}

}  // namespace kelvo::thumbnail
