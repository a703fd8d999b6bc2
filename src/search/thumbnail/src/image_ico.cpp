// Icon files: a directory of pictures of several sizes, each a PNG or a
// bitmap with a transparency mask. The largest entry (then the deepest)
// is the one shown.

#include "image_codecs.h"

namespace kelvo::thumbnail {

Expected<std::string_view, std::string> best_icon_entry(std::string_view bytes) {
  if (bytes.size() < 6 || le16(bytes, 0) != 0 || le16(bytes, 2) != 1)
    return Unexpected(std::string("ICO: not an icon file"));
  const std::uint32_t count = le16(bytes, 4);
  if (count == 0) return Unexpected(std::string("ICO: no pictures"));
  std::string_view best;
  std::uint64_t best_rank = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + std::size_t(i) * 16;
    if (at + 16 > bytes.size()) break;
    const std::uint32_t width = std::uint8_t(bytes[at]) ? std::uint8_t(bytes[at]) : 256;
    const std::uint32_t height = std::uint8_t(bytes[at + 1]) ? std::uint8_t(bytes[at + 1]) : 256;
    const std::uint64_t length = le32(bytes, at + 8);
    const std::uint64_t offset = le32(bytes, at + 12);
    if (length == 0 || offset + length > bytes.size()) continue;  // cut off: skip it
    const std::uint64_t rank = (std::uint64_t(width) * height << 8) | (le16(bytes, at + 6) & 0xFF);
    if (best.empty() || rank > best_rank) {
      best = bytes.substr(offset, length);
      best_rank = rank;
    }
  }
  if (best.empty()) return Unexpected(std::string("ICO: no complete picture"));
  return best;
}

Expected<Image, std::string> decode_ico(std::string_view bytes, std::uint64_t max_pixels) {
  const auto entry = best_icon_entry(bytes);
  if (!entry) return Unexpected(entry.error());
  if (entry->starts_with("\x89PNG")) return decode_png(*entry, max_pixels);
  return decode_icon_bitmap(*entry, max_pixels);
}

}  // namespace kelvo::thumbnail
