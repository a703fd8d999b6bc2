// The Lanczos-3 resampler beside the area-averaging one: sizes, flat areas
// (edges included), a ramp's known values and alpha handling.

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "kelvo/thumbnail/image.h"

namespace kelvo::thumbnail {
namespace {

using testing::pixel;
using testing::Rgba;

TEST(Lanczos, FitsWithinTheBoundKeepingTheAspect) {
  const std::vector<
      std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>>
      cases = {
          {512, 128, 128, 128, 32},  // wide
          {100, 400, 128, 32, 128},  // tall
          {129, 10, 128, 128, 10},   // just over: rounded, not truncated
          {64, 64, 128, 64, 64},     // small pictures are kept as they are
          {1000, 1, 128, 128, 1},    // never below one pixel
      };
  for (const auto& [w, h, bound, out_w, out_h] : cases) {
    const Image image = testing::pattern(w, h, {{10, 20, 30, 255}});
    const Image fitted = lanczos_to_fit(image, bound);
    EXPECT_EQ(std::pair(fitted.width, fitted.height), std::pair(out_w, out_h)) << w << "x" << h;
    const Image boxed = reduce_to_fit(image, bound);
    EXPECT_EQ(std::pair(boxed.width, boxed.height), std::pair(out_w, out_h)) << w << "x" << h;
  }
}

TEST(Lanczos, AFlatPictureStaysFlatToTheEdges) {
  for (const Rgba colour : {Rgba{200, 100, 50, 255}, Rgba{30, 60, 90, 77}}) {
    const Image flat = testing::pattern(97, 61, {colour});
    for (const auto& [w, h] : {std::pair{13u, 7u}, {40u, 61u}, {97u, 30u}, {150u, 90u}}) {
      const Image out = resize_lanczos3(flat, w, h);
      ASSERT_EQ(out.rgba.size(), std::size_t(w) * h * 4);
      for (std::size_t i = 0; i < out.rgba.size(); i += 4)
        ASSERT_EQ(std::vector<std::uint8_t>(out.rgba.begin() + i, out.rgba.begin() + i + 4),
                  (std::vector<std::uint8_t>{colour.r, colour.g, colour.b, colour.a}))
            << w << "x" << h << " at " << i / 4;
    }
  }
}

TEST(Lanczos, ARampKeepsItsValuesAwayFromTheEdges) {
  // Red rises by one per column; shrinking by 4 takes the value at each
  // target pixel's centre, 4x + 1.5, where the kernel fits inside.
  Image ramp{256, 4, std::vector<std::uint8_t>(256 * 4 * 4, 255)};
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) ramp.rgba[(y * 256 + x) * 4] = std::uint8_t(x);
  const Image out = resize_lanczos3(ramp, 64, 1);
  for (std::uint32_t x = 3; x < 61; ++x) EXPECT_NEAR(pixel(out, x, 0).r, 4 * x + 1.5, 0.5) << x;
  // Alternate black and white columns average to grey at half the width,
  // where the kernel does not reach past an edge.
  const Image stripes = testing::pattern(64, 4, {{0, 0, 0, 255}, {255, 255, 255, 255}});
  const Image grey =
      resize_lanczos3(testing::pattern(64, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}}), 32, 1);
  for (std::uint32_t x = 2; x < 30; ++x) EXPECT_NEAR(pixel(grey, x, 0).r, 127.5, 1) << x;
  EXPECT_EQ(resize_lanczos3(stripes, 64, 4).rgba, stripes.rgba);  // same size: untouched
}

TEST(Lanczos, TransparentColoursDoNotBleed) {
  // Clear green on the left, opaque red on the right: the soft edge in
  // between is red at partial alpha, never brown.
  Image image = testing::pattern(40, 8, {{0, 255, 0, 0}});
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 20; x < 40; ++x) {
      std::uint8_t* p = &image.rgba[(y * 40 + x) * 4];
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
  for (const Image& out : {resize_lanczos3(image, 10, 2), reduce_to_fit(image, 10)}) {
    bool partial = false;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const Rgba p = pixel(out, x, 0);
      if (p.a == 0) continue;
      partial |= p.a < 255;
      EXPECT_EQ(p.g, 0) << x;
      EXPECT_GE(p.r, 250) << x;
    }
    EXPECT_EQ(pixel(out, 0, 0).a, 0);
    EXPECT_EQ(pixel(out, out.width - 1, 0).a, 255);
  }
}

}  // namespace
}  // namespace kelvo::thumbnail
