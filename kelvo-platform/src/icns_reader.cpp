/*
 * Splits an Apple icon family into its elements and converts the images it can decode to PNG
 * bytes. Reading checks the element lengths once and records offsets, on which the later lookups
 * rely without checking again. A request for a type is routed by two tables: RGB types are joined
 * with a separate mask element, payload types are recognised by their first bytes. Decoding
 * happens only on request, so a family can be read successfully and still hold images that yield
 * nothing.
 */
#include "icns_reader.h"

#include <array>

#include "png_image.h"

namespace kelvo::platform {

namespace {

// `side` fixes the expected sizes: for 16, the mask must hold 256 bytes and the colour data
// unpacks to 768.
struct RgbType {
  std::string_view type;
  std::string_view mask;
  std::uint32_t side;
  std::size_t skip;  // it32 data begins with four zero bytes
};
constexpr std::array<RgbType, 4> kRgbTypes = {{
    {"is32", "s8mk", 16, 0},
    {"il32", "l8mk", 32, 0},
    {"ih32", "h8mk", 48, 0},
    {"it32", "t8mk", 128, 4},
}};

struct PayloadType {
  std::string_view type;
  std::uint32_t side;  // of the ARGB form; a PNG payload carries its own
};
constexpr std::array<PayloadType, 11> kPayloadTypes = {{
    {"icp4", 16},
    {"icp5", 32},
    {"icp6", 64},
    {"ic07", 128},
    {"ic08", 256},
    {"ic09", 512},
    {"ic10", 1024},
    {"ic11", 32},
    {"ic12", 64},
    {"ic13", 256},
    {"ic14", 512},
}};

// Reads four bytes without a bounds check, so the caller must ensure at + 4 <= bytes.size(). The
// step through uint8_t keeps bytes from 0x80 up from being sign-extended where char is signed.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])};
}

const RgbType* rgb_type(std::string_view type) {
  for (const auto& entry : kRgbTypes)
    if (entry.type == type) return &entry;
  return nullptr;
}

const PayloadType* payload_type(std::string_view type) {
  for (const auto& entry : kPayloadTypes)
    if (entry.type == type) return &entry;
  return nullptr;
}

// The icon family's run-length coding: a byte below 0x80 copies the next
// byte + 1 bytes; one from 0x80 repeats the next byte (byte - 0x80 + 3)
// times. Exactly `size` bytes, else nothing.
std::optional<std::vector<std::uint8_t>> unpack_runs(std::string_view data, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::size_t at = 0;
  // For size 4, the input 0x81 0xFF gives 0x81 - 0x80 + 3 = 4 bytes of 0xFF; 0x03 followed by four
  // bytes copies those four. A run that would pass `size` is refused, while input left over once
  // `size` is reached is ignored.
  while (out.size() < size) {
    if (at >= data.size()) return std::nullopt;
    const auto code = static_cast<std::uint8_t>(data[at++]);
    if (code & 0x80) {
      if (at >= data.size()) return std::nullopt;
      const std::size_t count = code - 0x80 + 3;
      if (out.size() + count > size) return std::nullopt;
      out.insert(out.end(), count, static_cast<std::uint8_t>(data[at++]));
    } else {
      const std::size_t count = std::size_t{code} + 1;
      if (out.size() + count > size || at + count > data.size()) return std::nullopt;
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + count));
      at += count;
    }
  }
  return out;
}

// `planes` consecutive planes of side x side bytes, into RGBA; with three
// planes (RGB) the alpha comes from `mask`, with four (ARGB) from the first.
RgbaImage from_planes(const std::vector<std::uint8_t>& planes, int count, std::uint32_t side,
                      std::string_view mask) {
  // Widened before multiplying, so the product is computed as std::size_t.
  const std::size_t pixels = std::size_t{side} * side;
  RgbaImage image{side, side, std::vector<std::uint8_t>(pixels * 4)};
  const std::size_t first_colour = count == 4 ? 1 : 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    // With side 16 and three planes, pixel 5 takes red from planes[5], green from planes[261] and
    // blue from planes[517]; with four, the colours start one plane (256 bytes) later.
    for (std::size_t c = 0; c < 3; ++c)
      image.rgba[i * 4 + c] = planes[(first_colour + c) * pixels + i];
    image.rgba[i * 4 + 3] = count == 4 ? planes[i] : static_cast<std::uint8_t>(mask[i]);
  }
  return image;
}

std::optional<std::string> png_from_rgb(std::string_view data, std::string_view mask,
                                        const RgbType& type) {
  const std::size_t pixels = std::size_t{type.side} * type.side;
  // The mask is indexed per pixel further on without a check, so its size must match exactly here.
  if (mask.size() != pixels) return std::nullopt;
  // Only the exact size tells raw data from run-length data: for side 16, 1024 bytes are taken as
  // raw and any other size goes to the unpacker.
  if (data.size() == pixels * 4) {
    // Uncompressed: interleaved with an unused first byte per pixel.
    RgbaImage image{type.side, type.side, std::vector<std::uint8_t>(pixels * 4)};
    for (std::size_t i = 0; i < pixels; ++i) {
      for (std::size_t c = 0; c < 3; ++c)
        image.rgba[i * 4 + c] = static_cast<std::uint8_t>(data[i * 4 + 1 + c]);
      image.rgba[i * 4 + 3] = static_cast<std::uint8_t>(mask[i]);
    }
    return encode_png(image);
  }
  // substr throws when the start lies past the end, so data shorter than the prefix is refused
  // first.
  if (data.size() < type.skip) return std::nullopt;
  const auto planes = unpack_runs(data.substr(type.skip), pixels * 3);
  if (!planes) return std::nullopt;
  return encode_png(from_planes(*planes, 3, type.side, mask));
}

std::optional<std::string> png_from_payload(std::string_view data, const PayloadType& type) {
  // A PNG payload is not held to the table's side; an ARGB one has no size of its own here and
  // must unpack to exactly four planes of that side.
  if (data.substr(0, 8) == "\x89PNG\r\n\x1a\n") return checked_png(data);
  if (data.substr(0, 4) == "ARGB") {
    const std::size_t pixels = std::size_t{type.side} * type.side;
    const auto planes = unpack_runs(data.substr(4), pixels * 4);
    if (!planes) return std::nullopt;
    return encode_png(from_planes(*planes, 4, type.side, {}));
  }
  return std::nullopt;  // JPEG 2000 and anything else
}

}  // namespace

std::optional<IconFamily> IconFamily::read(std::string bytes) {
  if (bytes.size() < 8 || std::string_view(bytes).substr(0, 4) != "icns") return std::nullopt;
  const std::size_t total = big_endian(bytes, 4);
  // Bytes after the stated total are tolerated and never looked at; a total beyond the real size
  // is refused.
  if (total < 8 || total > bytes.size()) return std::nullopt;
  IconFamily family;
  std::size_t at = 8;
  while (at < total) {
    if (total - at < 8) return std::nullopt;
    const std::size_t length = big_endian(bytes, at + 4);
    // A length below 8 would not even cover the element's header, and zero would keep the loop in
    // place. Comparing with total - at avoids adding an untested length to the offset.
    if (length < 8 || length > total - at) return std::nullopt;
    // Offsets are stored instead of views, since moving a short std::string moves its characters
    // and would leave views dangling. An element of length 264 has 256 data bytes.
    family.elements_.push_back({bytes.substr(at, 4), at + 8, length - 8});
    at += length;
  }
  family.bytes_ = std::move(bytes);
  return family;
}

// With duplicate types the first element wins. The view points into `bytes_`, so it must not
// outlive this family or be kept across a move of it.
std::optional<std::string_view> IconFamily::data_of(std::string_view type) const {
  for (const auto& element : elements_)
    if (element.type == type)
      return std::string_view(bytes_).substr(element.offset, element.length);
  return std::nullopt;
}

// Judged by type alone, without decoding: a JPEG 2000 payload is listed, yet png_for gives nothing
// for it. Repeated elements are listed repeatedly.
std::vector<std::string> IconFamily::offered_image_types() const {
  std::vector<std::string> types;
  for (const auto& element : elements_) {
    const auto* rgb = rgb_type(element.type);
    const bool offered =
        rgb ? data_of(rgb->mask).has_value() : payload_type(element.type) != nullptr;
    if (offered) types.push_back(element.type);
  }
  return types;
}

// A mask type such as "s8mk" may be present but is in neither image table, so asking for it gives
// nothing.
std::optional<std::string> IconFamily::png_for(std::string_view type) const {
  const auto data = data_of(type);
  if (!data) return std::nullopt;
  if (const auto* rgb = rgb_type(type)) {
    const auto mask = data_of(rgb->mask);
    if (!mask) return std::nullopt;
    return png_from_rgb(*data, *mask, *rgb);
  }
  if (const auto* payload = payload_type(type)) return png_from_payload(*data, *payload);
  return std::nullopt;
}

}  // namespace kelvo::platform
