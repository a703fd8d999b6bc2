/*
 * Checks the small PNG copies that are written beside the icon files a folder's texts refer to.
 * The fixture tests create real images in a temporary folder, pass a list of texts to
 * write_copies, and compare both the returned count and the hidden files found on disk. Between
 * them they cover which texts lead to a file, which image sizes get a copy, and that neither links
 * nor broken images produce one. The path rule for a copy is tested alone, without touching the
 * disk.
 */
#include "kelvo/icon_copies/copies.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/thumbnail/image.h"
#include "temp_directory.h"

namespace kelvo::icon_copies {
namespace {
namespace fs = std::filesystem;

// Makes parent folders as needed and fills four bytes per pixel. The cast comes first so the
// product is computed in std::size_t: 512 x 512 x 4 is 1048576 bytes. The stream is a temporary,
// so the file is closed when the statement ends.
void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  fs::create_directories(path.parent_path());
  thumbnail::Image image{width, height,
                         std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
  std::ofstream(path, std::ios::binary) << *thumbnail::encode_png(image);
}

// Dereferences the result unchecked, so the file must exist and have a readable image header.
thumbnail::ImageSize size_of(const fs::path& path) {
  return *thumbnail::read_image_size_of_file(path);
}

class CopiesTest : public ::testing::Test {
 protected:
  kelvo::testing::TempDir ext;
};

// The longer side decides: 128 x 40 is small enough already, 129 x 10 gets a copy, 8192 is the
// largest side accepted and 8193 is refused.
TEST_F(CopiesTest, OneCopyPerFileAndTheSizeWindow) {
  write_png(ext / "assets/icon.png", 512, 512);
  write_png(ext / "assets/exact.png", 128, 128);
  write_png(ext / "assets/wide.png", 128, 40);
  write_png(ext / "assets/thin.PNG", 129, 10);
  write_png(ext / "assets/huge.png", 8193, 1);
  write_png(ext / "assets/top.png", 8192, 1);
  { std::ofstream(ext / "assets/anim.gif") << "GIF89a"; }
  const std::vector<std::string> texts = {"assets/icon.png",
                                          "./assets/icon.png",
                                          " assets/icon.png ",
                                          "assets/exact.png",
                                          "assets/wide.png",
                                          "assets/thin.PNG",
                                          "assets/huge.png",
                                          "assets/top.png",
                                          "assets/anim.gif",
                                          "icon:timer",
                                          "🚀",
                                          "https://x/y.png",
                                          "data:image/png;base64,AA",
                                          "../outside.png",
                                          "assets/missing.png"};
  // Three spellings of assets/icon.png count as one file; thin.PNG and top.png make up the rest of
  // the 3.
  EXPECT_EQ(write_copies(ext.path(), texts), 3u);
  EXPECT_EQ(size_of(ext / "assets/.icon.png.128.png").width, 128u);
  EXPECT_EQ(size_of(ext / "assets/.thin.PNG.128.png").width, 128u);
  EXPECT_EQ(size_of(ext / "assets/.top.png.128.png").width, 128u);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (const char* none : {"exact", "wide", "huge"})
    EXPECT_FALSE(fs::exists(ext / "assets" / ("." + std::string(none) + ".png.128.png")));
#pragma GCC diagnostic pop
  EXPECT_FALSE(fs::exists(ext / "assets/.anim.gif.128.png"));
  EXPECT_EQ(write_copies(ext.path(), texts), 3u);  // again: rewritten, same count
}

TEST_F(CopiesTest, DistFirstAndNothingOutsideTheFolder) {
  write_png(ext / "dist/icon.png", 300, 300);
  write_png(ext / "icon.png", 300, 300);
  // The expected path is canonical because the temporary folder may itself lie behind a link.
  EXPECT_EQ(locate(ext.path(), "icon.png"), fs::canonical(ext / "dist/icon.png"));
  // Both texts lead to dist/icon.png, so one copy is written and the icon.png at the top stays
  // without one.
  EXPECT_EQ(write_copies(ext.path(), {"icon.png", "dist/icon.png"}), 1u);
  EXPECT_TRUE(fs::exists(ext / "dist/.icon.png.128.png"));
  EXPECT_FALSE(fs::exists(ext / ".icon.png.128.png"));

  kelvo::testing::TempDir outside;
  write_png(outside / "secret.png", 300, 300);
  // Both links sit inside the folder but resolve outside it, which is what must rule them out.
  fs::create_symlink(outside / "secret.png", ext / "link.png");
  fs::create_directory_symlink(outside.path(), ext / "linked-dir");
  EXPECT_EQ(locate(ext.path(), "link.png"), std::nullopt);
  EXPECT_EQ(locate(ext.path(), "linked-dir/secret.png"), std::nullopt);
  EXPECT_EQ(write_copies(ext.path(), {"link.png", "linked-dir/secret.png"}), 0u);
  EXPECT_FALSE(fs::exists(outside / ".secret.png.128.png"));
}

TEST_F(CopiesTest, UnreadableAndUndecodableFilesCountNothing) {
  { std::ofstream(ext / "bad-header.png") << "not a png"; }
  std::string truncated = *thumbnail::encode_png(
      thumbnail::Image{300, 300, std::vector<std::uint8_t>(300 * 300 * 4, 7)});
  { std::ofstream(ext / "bad-pixels.png", std::ios::binary) << truncated.substr(0, 40); }
  EXPECT_EQ(write_copies(ext.path(), {"bad-header.png", "bad-pixels.png"}), 0u);
  EXPECT_FALSE(fs::exists(ext / ".bad-pixels.png.128.png"));
}

TEST(CopyPath, BesideTheFile) {
  // The original extension stays in the name, so icon.png and icon.webp in one folder get
  // different copies.
  EXPECT_EQ(copy_path("/e/assets/icon.webp"), fs::path("/e/assets/.icon.webp.128.png"));
}

}  // namespace
}  // namespace kelvo::icon_copies
