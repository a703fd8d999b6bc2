/*
 * Checks the picture readers, the shrinking step and the thumbnail writer with bytes made in
 * memory. The header tests ask read_image_size for sizes, the fuzz loop and the limit test push
 * damaged or overstated pictures through decode_image, and reduce_to_fit gets one-colour pictures
 * whose results are known beforehand. The last test joins the steps: generate reads a file, and
 * its output is decoded again to check the size.
 */
#include <gtest/gtest.h>

#include <random>

#include "image_fixtures.h"
#include "kelvo/thumbnail/image.h"
#include "temp_directory.h"

namespace kelvo::thumbnail {
namespace {

Image solid(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255) {
  Image image{width, height, {}};
  image.rgba.resize(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = 200;
    image.rgba[i + 1] = 100;
    image.rgba[i + 2] = 50;
    image.rgba[i + 3] = alpha;
  }
  return image;
}

std::string png(std::uint32_t width, std::uint32_t height) {
  return *encode_png(solid(width, height));
}

TEST(ImageHeader, SizesWithoutDecoding) {
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  // The length 0x10 counts its own two bytes, so 14 filler bytes complete the segment and a reader
  // that skips by length lands on the next marker.
  jpeg += std::string("\x00\x10", 2) + std::string(14, 'j');                            // APP0
  // Height comes before width: 01 2C is 300 and 02 58 is 600. The length 0x11 is 17: 7 bytes up to
  // the end of the width and 10 of filler.
  jpeg += std::string("\xFF\xC0\x00\x11\x08\x01\x2C\x02\x58", 9) + std::string(10, 0);  // 600x300
  std::string bmp = "BM" + std::string(16, '\0') + std::string("\x20\x00\x00\x00", 4) +
                    std::string("\xF0\xFF\xFF\xFF", 4);  // 32 x -16 (top-down)
  const std::string gif = std::string("GIF89a\x0A\x00\x05\x00", 10);
  const std::vector<std::tuple<std::string, std::string, std::uint32_t, std::uint32_t>> cases = {
      {"png", png(300, 20), 300, 20},
      {"jpeg", jpeg, 600, 300},
      {"gif", gif, 10, 5},
      {"bmp", bmp, 32, 16},
  };
  for (const auto& [name, bytes, width, height] : cases) {
    const auto size = read_image_size(bytes);
    ASSERT_TRUE(size) << name << ": " << size.error();
    EXPECT_EQ(std::pair(size->width, size->height), std::pair(width, height)) << name;
  }
}

TEST(ImageHeader, BadInputIsAnErrorNeverACrash) {
  const std::string good = png(4, 4);
  // Cut at 20 bytes, the PNG keeps its width but not its height. The JPEG segment length of 0 is
  // below the two bytes the length itself takes, so stepping by it would make no progress. The GIF
  // has a width of 0.
  const std::vector<std::string> cases = {"",
                                          "\x89PNG",
                                          good.substr(0, 20),
                                          std::string("\xFF\xD8\xFF\xC0\x00", 5),
                                          std::string("\xFF\xD8\xFF\xE0\x00\x00", 6),
                                          std::string("GIF89a\x00\x00\x05\x00", 10),
                                          "RIFF....WEBPVP8X",
                                          std::string(64, '\0')};
  for (const auto& bytes : cases) EXPECT_FALSE(read_image_size(bytes)) << bytes.size();
  // Every truncation of a real PNG fails to decode cleanly or decodes whole.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    const auto decoded = decode_image(good.substr(0, cut), kLocalPixelLimit);
    if (decoded) {
      EXPECT_EQ(decoded->rgba.size(), 4u * 4 * 4) << cut;  // only the end chunk cut
    }
  }
}

// Mutation fuzz with a fixed seed: flipped, dropped and repeated bytes of a
// real picture in every format never crash a reader or allocate past the
// limit.
TEST(ImageDecode, MutatedInputNeverCrashes) {
  // Only a 16 x 16 frame header and the end marker, without tables or scan data, so the edits land
  // on header parsing.
  std::string jpeg = "\xFF\xD8\xFF\xC0";
  jpeg += std::string("\x00\x11\x08\x00\x10\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17);
  jpeg += "\xFF\xD9";
  const Image picture =
      testing::pattern(12, 9, {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255}, {0, 0, 0, 0}});
  const Image opaque = testing::pattern(12, 9, {{255, 0, 0, 255}, {0, 0, 255, 255}});
  const std::vector<std::string> seeds = {
      png(16, 16),
      jpeg,
      testing::bmp(opaque, {.bits = 4}),
      testing::bmp(picture, {.bits = 32, .bitfields = true, .header = 124}),
      testing::ico(
          {{12, 9, 8, testing::icon_bitmap(opaque, 8)}, {12, 9, 32, *encode_png(picture)}}),
      testing::gif(12, 9, {{opaque, 0, 0, true}, {opaque}}),
      testing::webp_lossless(picture),
      testing::tiff(picture, {}),
      testing::tiff(opaque, {.channels = 3, .big_endian = true}),
  };
  // One generator runs through the seeds in order, so adding or moving a seed changes the
  // mutations of those after it.
  std::mt19937 random(17);
  for (const auto& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = seed;
      const int edits = 1 + static_cast<int>(random() % 8);
      // An erase can leave nothing, and random() % 0 would be undefined, hence the test for empty
      // before another edit.
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 3) {
          case 0:
            bytes[at] = static_cast<char>(random());
            break;
          case 1:
            bytes.erase(at, 1 + random() % 16);
            break;
          default:
            bytes.insert(at, bytes.substr(at, 1 + random() % 16));
            break;
        }
      }
      (void)read_image_size(bytes);
      const auto decoded = decode_image(bytes, 1 << 20);
      if (decoded) {
        EXPECT_LE(std::uint64_t(decoded->width) * decoded->height, 1u << 20);
      }
    }
  }
}

TEST(ImageDecode, PixelLimitBeforeAllocating) {
  // A header claiming 20000 x 20000 with no pixel data behind it.
  std::string huge = png(1, 1);
  // Offset 16 is past the 8-byte signature and the chunk's length and type; 0x4E20 is 20000. The
  // chunk's check value is left stale, yet the size error is the one expected.
  huge.replace(16, 8, std::string("\x00\x00\x4E\x20\x00\x00\x4E\x20", 8));
  const auto decoded = decode_image(huge, kRemotePixelLimit);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "image is larger than the pixel limit");
}

TEST(ReduceToFit, KeepsAspectAndAveragesUnderAlpha) {
  const auto wide = reduce_to_fit(solid(512, 128), 128);
  EXPECT_EQ(std::pair(wide.width, wide.height), std::pair(128u, 32u));
  EXPECT_EQ(wide.rgba[0], 200);
  // 10 * 128 / 129 is about 9.9, so the short side has to round to 10 instead of being cut to 9.
  const auto thin = reduce_to_fit(solid(129, 10), 128);
  EXPECT_EQ(std::pair(thin.width, thin.height), std::pair(128u, 10u));
  const auto small = reduce_to_fit(solid(64, 64), 128);
  EXPECT_EQ(small.width, 64u);
  const auto clear = reduce_to_fit(solid(256, 256, 0), 128);
  EXPECT_EQ(clear.rgba[3], 0);
}

TEST(Generate, WritesAWholePngAndLeavesNoTemporary) {
  kelvo::testing::TempDir dir;
  { std::ofstream(dir / "big.png", std::ios::binary) << png(400, 200); }
  // The braces around the stream close it, so the bytes are written out before generate reads
  // them.
  ASSERT_TRUE(generate(dir / "big.png", dir / "out.png", 128));
  const auto out = decode_image(kelvo::testing::read_file(dir / "out.png"), kLocalPixelLimit);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::pair(out->width, out->height), std::pair(128u, 64u));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  // big.png and out.png; a temporary left behind would be a third.
  EXPECT_EQ(files, 2u);
  { std::ofstream(dir / "broken.png", std::ios::binary) << png(400, 200).substr(0, 60); }
  EXPECT_FALSE(generate(dir / "broken.png", dir / "out2.png", 128));
  EXPECT_FALSE(std::filesystem::exists(dir / "out2.png"));
}

}  // namespace
}  // namespace kelvo::thumbnail
