// SVG drawing: the size from the document, its pixels, and no loading of
// anything the document points at.

#include <gtest/gtest.h>

#include <fstream>

#include "image_fixtures.h"
#include "kelvo/thumbnail/image.h"
#include "temp_directory.h"

namespace kelvo::thumbnail {
namespace {

using testing::pixel;

// Both namespaces are declared because an XML parser rejects an undeclared xlink prefix, and the
// bodies below use both href and xlink:href.
std::string svg(const std::string& attributes, const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " +
         attributes + ">" + body + "</svg>";
}

TEST(RenderSvg, SizeFromTheDocument) {
  // Sized in percent, the rectangle covers the drawing whatever its size, so the centre pixel is
  // opaque red in each case.
  const std::string red = "<rect width='100%' height='100%' fill='#ff0000'/>";
  const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t>> cases = {
      {"width='200' height='100'", 128, 128, 64},
      {"width='10' height='40'", 128, 32, 128},  // small documents are drawn at the bound
      {"viewBox='0 0 30 60'", 100, 50, 100},     // no size: the view box's shape
      {"", 56, 56, 56},                          // neither: square
      {"width='300' height='300'", 0, 1, 1},
  };
  // The longer side is scaled to the bound: 200x100 at 128 gives a factor of 0.64, hence 128x64. A
  // bound of 0 still yields one pixel, and the centre is then pixel 0, 0.
  for (const auto& [attributes, bound, width, height] : cases) {
    const auto image = render_svg(svg(attributes, red), bound);
    ASSERT_TRUE(image) << attributes << ": " << image.error();
    EXPECT_EQ(std::pair(image->width, image->height), std::pair(width, height)) << attributes;
    const auto centre = pixel(*image, image->width / 2, image->height / 2);
    EXPECT_EQ(std::tuple(centre.r, centre.g, centre.b, centre.a), std::tuple(255, 0, 0, 255))
        << attributes;
  }
  // At a bound of 20 one document unit is one pixel, so the rectangle covers columns 0 to 9:
  // column 2 is inside it and 15 outside. Half opacity is 127.5 of 255, hence the tolerance of 1;
  // premultiplied blue would read about 128 rather than 255.
  const auto half = render_svg(
      svg("width='20' height='20'", "<rect width='10' height='20' fill='#0000ff' opacity='0.5'/>"),
      20);
  ASSERT_TRUE(half);
  EXPECT_EQ(pixel(*half, 2, 10).b, 255);  // straight colour, not premultiplied
  EXPECT_NEAR(pixel(*half, 2, 10).a, 128, 1);
  EXPECT_EQ(pixel(*half, 15, 10).a, 0);
}

TEST(RenderSvg, ExternalReferencesAreNotLoaded) {
  kelvo::testing::TempDir dir;
  // The files really exist and would paint opaque red, so a clear pixel below means the reference
  // was not followed rather than that its target was absent. Each temporary stream closes at the
  // end of its statement, which puts the bytes on disk before anything is drawn.
  std::ofstream(dir / "red.png", std::ios::binary)
      << *encode_png(testing::pattern(8, 8, {{255, 0, 0, 255}}));
  std::ofstream(dir / "part.svg") << "<rect xmlns='http://www.w3.org/2000/svg' id='r' "
                                     "width='8' height='8' fill='#ff0000'/>";
  const std::string file_url = "file://" + (dir / "red.png").string();
  const std::vector<std::string> bodies = {
      "<image href='" + file_url + "' width='8' height='8'/>",
      "<image xlink:href='" + file_url + "' width='8' height='8'/>",
      "<image href='red.png' width='8' height='8'/>",
      "<use href='file://" + (dir / "part.svg").string() + "#r'/>",
      "<image href='http://127.0.0.1:9/red.png' width='8' height='8'/>",
  };
  for (const auto& body : bodies) {
    const auto image = render_svg(svg("width='8' height='8'", body), 8);
    if (!image) continue;  // refusing the document is as good
    EXPECT_EQ(pixel(*image, 4, 4).a, 0) << body;
  }
  // Inline data is no outside reference and still draws.
  const std::string data =
      "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='8' height='8'%3E"
      "%3Crect width='8' height='8' fill='%2300ff00'/%3E%3C/svg%3E";
  // The data URL holds single quotes, so its attribute is wrapped in double ones. Its # is written
  // as %23 because a bare # would start the URL's fragment and cut the picture short.
  const auto inline_image = render_svg(
      svg("width='8' height='8'", "<image href=\"" + data + "\" width='8' height='8'/>"), 8);
  ASSERT_TRUE(inline_image) << inline_image.error();
  EXPECT_EQ(pixel(*inline_image, 4, 4).g, 255);
}

TEST(RenderSvg, BadDocumentsAreErrors) {
  for (const std::string& bytes :
       {std::string(), std::string("<svg"), std::string("not xml at all"),
        std::string("\x89PNG\r\n\x1a\n", 8)})
    EXPECT_FALSE(render_svg(bytes, 64)) << bytes;
  // The document itself is small and valid; the bound alone makes it 20000x20000, which is 400
  // million pixels.
  const auto huge = render_svg(svg("width='10' height='10'", ""), 20000);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "image is larger than the pixel limit");
}

}  // namespace
}  // namespace kelvo::thumbnail
