// Each decoder against pictures its format's own library (or a hand-made
// writer) produced: exact pixels back, sizes from the header alone, and
// refusals for cut-off, empty and oversized inputs.

#include <gtest/gtest.h>

#include <fstream>

#include "image_fixtures.h"
#include "kelvo/thumbnail/image.h"
#include "temp_directory.h"

namespace kelvo::thumbnail {
namespace {

using testing::Rgba;

// kClear and kBlack differ in alpha alone. The palette helpers compare red, green and blue, so to
// them the two are one colour.
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255}, kClear{0, 0, 0, 0}, kHalfRed{255, 0, 0, 128},
    kHalfGreen{0, 255, 0, 128};

struct Case {
  std::string name;
  std::string bytes;
  Image expected;
};

// Reads the size from the header first, then decodes, and compares dimensions before pixels so
// that a wrong size is reported as such. The ASSERT checks guard the dereferences after them; on
// failure they leave this helper, so later cases of the same table are not run.
void expect_decodes(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = read_image_size(c.bytes);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(std::pair(size->width, size->height), std::pair(c.expected.width, c.expected.height));
    const auto image = decode_image(c.bytes, kLocalPixelLimit);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(std::pair(image->width, image->height),
              std::pair(c.expected.width, c.expected.height));
    EXPECT_EQ(image->rgba, c.expected.rgba);
  }
}

// Forwards to pattern and keeps the alpha of the colours it gets, so tests also pass it
// translucent and clear ones.
Image opaque(std::uint32_t w, std::uint32_t h, const std::vector<Rgba>& colours) {
  return testing::pattern(w, h, colours);
}

TEST(BmpDecode, DepthsLayoutsAndMasks) {
  using testing::BmpOptions;
  // Channels are 0 or 255 throughout, which lets them survive 16-bit storage: 255 becomes 31 of 31
  // and comes back as 255. A middle value would lose its low bits.
  const std::vector<Rgba> four{kRed, kGreen, kBlue, kWhite};
  // With five colours the first and third row start at entries 0 and 4, red and black, so a
  // picture decoded upside down does not compare equal.
  const std::vector<Rgba> five{kRed, kGreen, kBlue, kWhite, kBlack};
  const Image two = opaque(5, 3, {kBlack, kWhite});
  // Used with the 124-byte header alone, since the writer stores an alpha mask only for headers
  // longer than 40 bytes.
  const Image translucent = opaque(5, 3, {kRed, kHalfGreen, kClear, kWhite});
  std::vector<Case> cases = {
      {"1-bit", testing::bmp(two, {.bits = 1}), two},
      {"4-bit", testing::bmp(opaque(5, 3, four), {.bits = 4}), opaque(5, 3, four)},
      {"8-bit top-down", testing::bmp(opaque(5, 3, five), {.bits = 8, .top_down = true}),
       opaque(5, 3, five)},
      {"8-bit core header", testing::bmp(opaque(5, 3, five), {.bits = 8, .header = 12}),
       opaque(5, 3, five)},
      {"16-bit 5-5-5", testing::bmp(opaque(5, 3, five), {.bits = 16}), opaque(5, 3, five)},
      {"16-bit masks", testing::bmp(opaque(5, 3, five), {.bits = 16, .bitfields = true}),
       opaque(5, 3, five)},
      {"24-bit", testing::bmp(opaque(5, 3, five), {}), opaque(5, 3, five)},
      {"24-bit top-down", testing::bmp(opaque(7, 2, five), {.top_down = true}), opaque(7, 2, five)},
      // The fourth byte is unused without masks: all pixels opaque.
      {"32-bit plain", testing::bmp(opaque(5, 3, five), {.bits = 32}), opaque(5, 3, five)},
      {"32-bit masks after a short header",
       testing::bmp(opaque(5, 3, five), {.bits = 32, .bitfields = true}), opaque(5, 3, five)},
      {"32-bit with alpha",
       testing::bmp(translucent, {.bits = 32, .bitfields = true, .header = 124}), translucent},
  };
  expect_decodes(cases);
}

// In the first two cases the larger entry comes second, once as a PNG and once as a bitmap, so
// neither taking the first entry nor preferring one format would pass. The other cases check
// transparency: at 8 and 24 bits it comes from the mask, at 32 bits from the fourth byte, which
// can also hold the half-green.
TEST(IcoDecode, PicksTheLargestEntryAndCutsOutByMask) {
  const Image small = opaque(16, 16, {kRed, kBlue});
  const Image big = opaque(256, 256, {kGreen, kWhite});
  const Image masked = opaque(6, 5, {kRed, kClear, kBlue, kWhite});
  const Image with_alpha = opaque(6, 5, {kRed, kHalfGreen, kClear, kWhite});
  std::vector<Case> cases = {
      {"PNG of 256 over a bitmap of 16",
       testing::ico(
           {{16, 16, 24, testing::icon_bitmap(small, 24)}, {256, 256, 32, *encode_png(big)}}),
       big},
      {"bitmap of 16 over a PNG of 8",
       testing::ico({{8, 8, 32, *encode_png(opaque(8, 8, {kBlack}))},
                     {16, 16, 24, testing::icon_bitmap(small, 24)}}),
       small},
      {"24-bit with mask", testing::ico({{6, 5, 24, testing::icon_bitmap(masked, 24)}}), masked},
      {"8-bit with mask", testing::ico({{6, 5, 8, testing::icon_bitmap(masked, 8)}}), masked},
      {"32-bit alpha", testing::ico({{6, 5, 32, testing::icon_bitmap(with_alpha, 32)}}),
       with_alpha},
  };
  expect_decodes(cases);
}

TEST(GifDecode, FirstFrameOnTheScreen) {
  const Image frame = opaque(6, 4, {kRed, kGreen, kBlue, kWhite});
  const Image holes = opaque(6, 4, {kRed, kClear, kBlue});
  // Eleven rows give each of the four interlace passes something to store: rows 0 and 8, then 4,
  // then 2, 6 and 10, then the odd ones. Five colours make neighbouring rows differ, so misplaced
  // rows show.
  const Image tall = opaque(5, 11, {kRed, kGreen, kBlue, kWhite, kBlack});
  // A 4 x 3 first frame at (2, 1) of an 8 x 6 screen; the rest is clear.
  Image placed = opaque(8, 6, {kClear});
  const Image inner = opaque(4, 3, {kRed, kBlue});
  // One row of the frame is 4 pixels, 16 bytes. Row 0 goes to screen row 1, column 2, which starts
  // at byte (8 + 2) * 4 = 40. The second frame in the case below is solid green over the whole
  // screen, so drawing it as well would be noticed.
  for (std::uint32_t y = 0; y < 3; ++y)
    std::copy_n(&inner.rgba[y * 16], 16, &placed.rgba[((y + 1) * 8 + 2) * 4]);
  std::vector<Case> cases = {
      {"one frame", testing::gif(6, 4, {{frame}}), frame},
      {"transparent index", testing::gif(6, 4, {{holes}}), holes},
      {"interlaced", testing::gif(5, 11, {{tall, 0, 0, true}}), tall},
      {"first of two, placed", testing::gif(8, 6, {{inner, 2, 1}, {opaque(8, 6, {kGreen})}}),
       placed},
  };
  expect_decodes(cases);
}

TEST(WebpDecode, StillAndFirstFrameOfAnAnimation) {
  const Image still = opaque(7, 5, {kRed, kHalfGreen, kClear, kWhite});
  Image first = opaque(9, 7, {kClear});
  // Paints columns 3 to 6 of rows 2 to 4. The margin stays clear, so the decoder must return the
  // full 9 x 7 canvas even if the file stores a smaller rectangle.
  for (std::uint32_t y = 2; y < 5; ++y)
    for (std::uint32_t x = 3; x < 7; ++x) std::copy_n(&kRed.r, 4, &first.rgba[(y * 9 + x) * 4]);
  std::vector<Case> cases = {
      {"lossless with alpha", testing::webp_lossless(still), still},
      {"animation", testing::webp_animation(first, opaque(9, 7, {kBlue})), first},
  };
  expect_decodes(cases);
}

TEST(TiffDecode, ChannelsAndByteOrders) {
  // Unassociated alpha means colour is not multiplied by alpha, so the half-green must come back
  // with green at 255.
  const Image rgba = opaque(5, 3, {kRed, kHalfGreen, kClear, kWhite, kHalfRed});
  const Image rgb = opaque(6, 5, {kRed, kGreen, kBlue, kWhite});
  // Red, green and blue are equal because the one-channel writer stores red alone. Alpha must be
  // 255, as nothing in such a file carries it.
  const Image grey = opaque(4, 3, {{10, 10, 10, 255}, {200, 200, 200, 255}});
  std::vector<Case> cases = {
      {"RGBA, unassociated alpha", testing::tiff(rgba, {}), rgba},
      {"RGB big-endian, a strip per row",
       testing::tiff(rgb, {.channels = 3, .big_endian = true, .rows_per_strip = 1}), rgb},
      {"grey", testing::tiff(grey, {.channels = 1}), grey},
  };
  expect_decodes(cases);
}

TEST(ImageHeader, FileReadsFindSizesPastTheFirstWindow) {
  kelvo::testing::TempDir dir;
  // libtiff writes the first directory after 300 x 300 x 3 bytes of pixels;
  // an icon's largest entry may lie as far in.
  const Image large = opaque(300, 300, {kRed, kBlue});
  const std::vector<std::pair<std::string, std::string>> files = {
      {"large.tif", testing::tiff(large, {.channels = 3, .rows_per_strip = 300})},
      {"large.ico", testing::ico({{16, 16, 24, testing::icon_bitmap(opaque(16, 16, {kRed}), 24)},
                                  {0, 0, 32, testing::icon_bitmap(opaque(256, 256, {kRed}), 32)},
                                  {48, 48, 24, testing::icon_bitmap(opaque(48, 48, {kRed}), 24)}})},
  };
  for (const auto& [name, bytes] : files) {
    // Guards the premise of the test: the files must exceed 262144 bytes. The TIFF has 300 * 300 *
    // 3 = 270000 bytes of pixels; the icon's middle entry alone has 256 * 256 * 4 = 262144, and
    // headers, mask and the other entries take it over.
    ASSERT_GT(bytes.size(), 256u * 1024) << name;
    std::ofstream(dir / name, std::ios::binary) << bytes;
    const auto size = read_image_size_of_file(dir / name);
    ASSERT_TRUE(size) << name << ": " << size.error();
    // An icon directory has one byte per side and writes 256 as 0, so reading the zeros literally
    // would make the 48-pixel entry look largest.
    EXPECT_EQ(std::max(size->width, size->height), name == "large.tif" ? 300u : 256u) << name;
  }
}

// The value of a TIFF directory entry (little-endian files), patched.
std::string with_tiff_tag(std::string bytes, std::uint16_t tag, std::uint32_t value) {
  // Reads width bytes at the given place, lowest byte first.
  auto le = [&](std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
    return v;
  };
  // Bytes 4 to 7 of a TIFF hold the position of its first directory.
  const std::uint32_t directory = le(4, 4);
  for (std::uint32_t i = 0; i < le(directory, 2); ++i) {
    // The directory is a 2-byte count followed by 12-byte entries: tag at 0, type at 2, count at
    // 4, value at 8. An absent tag leaves the bytes unchanged.
    const std::size_t entry = directory + 2 + i * 12;
    if (le(entry, 2) != tag) continue;
    // A 2-byte type would use just half of the value field, so the type is widened to match the
    // four bytes written next.
    bytes[entry + 2] = 4, bytes[entry + 3] = 0;  // LONG
    for (int k = 0; k < 4; ++k) bytes[entry + 8 + k] = char(value >> (8 * k));
  }
  return bytes;
}

// Takes out as many bytes as it puts in, so positions stored elsewhere in the file still hold.
std::string patched(std::string bytes, std::size_t at, std::string_view with) {
  return bytes.replace(at, with.size(), with);
}

TEST(ImageDecode, ZeroSizedAndEnormousHeadersAreRefused) {
  const Image picture = opaque(5, 3, {kRed, kBlue});
  const std::string bmp = testing::bmp(picture, {});
  const std::string gif = testing::gif(5, 3, {{picture}});
  const std::string tiff = testing::tiff(picture, {.channels = 3});
  const std::string webp = testing::webp_lossless(picture);
  // A VP8X header of a 16384 x 16384 canvas.
  const std::string webp_huge = std::string("RIFF\x16\x00\x00\x00WEBPVP8X\x0A\x00\x00\x00", 20) +
                                std::string("\x10\x00\x00\x00\xFF\x3F\x00\xFF\x3F\x00", 10);
  std::string huge_png = *encode_png(picture);
  // Width and height of a PNG follow the 8-byte signature and the 8 bytes of chunk length and
  // type; 0x4E20 is 20000. The chunk's checksum is left as it was, so the limit has to be reported
  // before a checksum error can be.
  huge_png.replace(16, 8, std::string("\x00\x00\x4E\x20\x00\x00\x4E\x20", 8));
  // For BMP and GIF the four zero bytes at 18 and 6 cover the width, and in GIF the height too.
  // For ICO the two bytes at 4 are the entry count, so the directory is empty.
  const std::vector<std::pair<std::string, std::string>> zero = {
      {"bmp", patched(bmp, 18, std::string(4, '\0'))},
      {"gif", patched(gif, 6, std::string(4, '\0'))},
      {"tiff", with_tiff_tag(tiff, 256, 0)},
      {"ico", patched(testing::ico({{5, 3, 24, testing::icon_bitmap(picture, 24)}}), 4,
                      std::string(2, '\0'))},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : zero)
    EXPECT_FALSE(decode_image(bytes, kLocalPixelLimit)) << name;
  // The headers claim huge sizes while the data stays tiny. BMP gets 0xC350 = 50000 per side, GIF
  // 65535, and the WebP canvas is stored less one, so 0x3FFF means 16384. Tags 256 and 257 are
  // TIFF width and height. The icon's directory says 256, so the size must come from the PNG
  // inside.
  const std::vector<std::pair<std::string, std::string>> enormous = {
      {"bmp", patched(bmp, 18, std::string("\x50\xC3\x00\x00\x50\xC3\x00\x00", 8))},
      {"gif", patched(gif, 6, "\xFF\xFF\xFF\xFF")},
      {"tiff", with_tiff_tag(with_tiff_tag(tiff, 256, 60000), 257, 60000)},
      {"webp", webp_huge},
      {"ico with a PNG of 20000 x 20000", testing::ico({{0, 0, 32, huge_png}})},
  };
  for (const auto& [name, bytes] : enormous) {
    const auto decoded = decode_image(bytes, kLocalPixelLimit);
    ASSERT_FALSE(decoded) << name;
    // Comparing the message matters: these files also lack most of their pixels, and a refusal for
    // that reason would mean the limit was checked too late.
    EXPECT_EQ(decoded.error(), "image is larger than the pixel limit") << name;
  }
  // The unpatched WebP must still decode, which shows that the refusal above is due to the size
  // and not to the format.
  EXPECT_TRUE(decode_image(webp, kLocalPixelLimit));
}

// Tries every shorter prefix, the empty one included. A cut that loses only bytes the decoder does
// not need may succeed, but then the buffer must have the full 9 * 7 * 4 = 252 bytes. Pixel values
// are not compared.
TEST(ImageDecode, CutOffInputFailsOrDecodesWhole) {
  const Image picture = opaque(9, 7, {kRed, kHalfGreen, kBlue, kClear});
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"bmp", testing::bmp(picture, {.bits = 32, .bitfields = true, .header = 124})},
      {"ico", testing::ico({{9, 7, 24, testing::icon_bitmap(opaque(9, 7, {kRed}), 24)},
                            {9, 7, 32, *encode_png(picture)}})},
      {"gif", testing::gif(9, 7, {{opaque(9, 7, {kRed, kBlue})}})},
      {"webp", testing::webp_lossless(picture)},
      {"tiff", testing::tiff(picture, {})},
  };
  for (const auto& [name, bytes] : seeds)
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      // substr makes a copy that really ends at the cut, so the decoder is not handed a view with
      // the rest of the file behind it.
      const auto decoded = decode_image(bytes.substr(0, cut), kLocalPixelLimit);
      if (decoded) {
        EXPECT_EQ(decoded->rgba.size(), 9u * 7 * 4) << name << " cut at " << cut;
      }
    }
}

}  // namespace
}  // namespace kelvo::thumbnail
