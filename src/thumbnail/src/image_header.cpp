/*
 * Finds the width and height of an image from its first bytes, without decoding it. The signature
 * picks the format, the byte-order helpers read the fields at that format's offsets, and a zero
 * dimension is refused. Reading from a file loads a bounded window and passes it to the same
 * parser.
 */
#include <fstream>

#include "kelvo/thumbnail/image.h"

namespace kelvo::thumbnail {
namespace {

// Enough of any supported header; JPEG frames may come after large segments,
// so JPEG walks its segments within this window.
constexpr std::size_t kHeaderWindow = 256 * 1024;

// Checks no bounds, so callers make sure the bytes are there. The cast to uint8_t keeps a byte
// such as 0xFF from widening to a negative number where char is signed.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

Expected<ImageSize, std::string> sized(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return Unexpected(std::string("image has a zero dimension"));
  return ImageSize{width, height};
}

Expected<ImageSize, std::string> jpeg_size(std::string_view b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (std::uint8_t(b[at]) != 0xFF) return Unexpected(std::string("corrupt JPEG marker"));
    const std::uint8_t marker = std::uint8_t(b[at + 1]);
    // A marker may be preceded by extra 0xFF fill bytes, so one is skipped at a time.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers have no length field, so only their own two bytes are skipped.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const std::uint32_t length = be16(b, at + 2);
    if (length < 2) return Unexpected(std::string("corrupt JPEG segment"));
    // C4, C8 and CC lie in the range of the frame markers but do not start a frame.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) break;
      // One precision byte follows the length, then the height comes before the width.
      return sized(be16(b, at + 7), be16(b, at + 5));
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by the next at 20.
    at += 2 + length;
  }
  return Unexpected(std::string("JPEG frame header not found"));
}

}  // namespace

Expected<ImageSize, std::string> read_image_size(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR")
    return sized(be32(b, 16), be32(b, 20));
  if (b.size() >= 4 && std::uint8_t(b[0]) == 0xFF && std::uint8_t(b[1]) == 0xD8)
    return jpeg_size(b);
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return sized(le16(b, 6), le16(b, 8));
  if (b.size() >= 26 && b.substr(0, 2) == "BM") {
    // A negative height means rows stored top down, so -480 gives 480. It is negated in 64 bits
    // because -2147483648 has no positive 32-bit counterpart.
    const std::int32_t height = static_cast<std::int32_t>(le32(b, 22));
    return sized(le32(b, 18),
                 static_cast<std::uint32_t>(height < 0 ? -std::int64_t(height) : height));
  }
  if (b.size() >= 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8X") return sized(le24(b, 24) + 1, le24(b, 27) + 1);
    if (chunk == "VP8L" && std::uint8_t(b[20]) == 0x2F) {
      // Two 14-bit fields hold each side less one: 0xFC063 gives 99 and 63, so 100 by 64.
      const std::uint32_t bits = le32(b, 21);
      return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    // The upper two bits of each field are a scaling hint and not part of the size.
    if (chunk == "VP8 ") return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  return Unexpected(std::string("unsupported or truncated image header"));
}

Expected<ImageSize, std::string> read_image_size_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Unexpected(std::string("cannot open the file"));
  std::string header(kHeaderWindow, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  // Cut to what was really read, so that the zero padding after a short file is not parsed as
  // header.
  header.resize(static_cast<std::size_t>(in.gcount()));
  return read_image_size(header);
}

}  // namespace kelvo::thumbnail
