// What a downloaded body becomes: the SVG sniffing window, the GIF signature,
// and SVG always drawn to PNG, never kept as a document.

#include "remote_icon_image.h"

#include <gtest/gtest.h>

#include "kelvo/thumbnail/image.h"
#include "remote_icon_pictures.h"

namespace kelvo::remote_icons {
namespace {

// An XML comment that pads the document so `marker` starts at byte `at`.
std::string padded(std::size_t at, const std::string& marker, const std::string& rest) {
  std::string out = "<?xml version=\"1.0\"?><!--";
  out += std::string(at - out.size(), ' ') + marker + " -->" + rest;
  return out;
}

TEST(RemoteIconImage, BodiesAreSortedBySignatureAndSniffingWindow) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
      "<image href=\"file:///etc/hostname\" width=\"40\" height=\"20\"/>"
      "<rect width=\"20\" height=\"20\" fill=\"red\"/></svg>";
  struct Case {
    const char* name;
    std::string body;
    const char* extension;  // nullptr: refused as undecodable
    std::uint32_t width = 0, height = 0;
  };
  const Case cases[] = {
      {"marker in capitals at 3000", padded(3000, "<SVG", svg), "png", 128, 64},
      {"first marker at 5000", padded(5000, "", svg), nullptr},
      {"an outside reference is not loaded", svg, "png", 128, 64},
      {"lower-case gif signature", "gif89a" + testing::gif_picture(4, 4).substr(6), nullptr},
      {"gif kept", testing::gif_picture(4, 4), "gif", 4, 4},
      {"small png keeps its size", testing::png_picture(10, 10), "png", 10, 10},
  };
  for (const auto& c : cases) {
    const auto icon = process_remote_icon(c.body);
    if (!c.extension) {
      ASSERT_FALSE(icon) << c.name;
      EXPECT_TRUE(icon.error().text().starts_with("Remote icon could not be decoded: ")) << c.name;
      continue;
    }
    ASSERT_TRUE(icon) << c.name << ": " << icon.error().text();
    EXPECT_EQ(icon->extension, c.extension) << c.name;
    const auto size = thumbnail::read_image_size(icon->bytes);
    ASSERT_TRUE(size) << c.name;
    EXPECT_EQ(size->width, c.width) << c.name;
    EXPECT_EQ(size->height, c.height) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::remote_icons
