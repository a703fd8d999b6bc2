/*
 * Checks how a file on disk becomes a cached PNG, from the naming of cache entries through their
 * eviction to the making of thumbnails and icons. The key and eviction tests call free functions
 * directly, while the later ones mostly go through a ThumbnailState built from a configuration
 * that points into a temporary directory. That directory holds a small icon theme, and tests that
 * need an external thumbnailer write a shell script and its description there before generating.
 * Results are judged mainly by the returned path, which shows whether a cache entry is shared, and
 * by the size read back from the PNG.
 */
#include "kelvo/thumbnail/thumbnail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kelvo/platform/icon_theme.h"
#include "kelvo/thumbnail/image.h"
#include "temp_directory.h"

namespace kelvo::thumbnail {
namespace {
namespace fs = std::filesystem;

// Creates the parent folders first, since opening an ofstream does not. The temporary stream
// closes at the end of the statement, so the bytes can be read as soon as this returns.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Only the dimensions matter to the callers; each byte is 128, which makes a half-transparent
// grey.
std::string png(std::uint32_t w, std::uint32_t h) {
  return *encode_png(Image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 128)});
}

TEST(ThumbnailKeys, KnownNames) {
  // The names are spelled out because they are file names in a cache that outlives the process: a
  // change to the hash or its inputs would leave existing entries unfound.
  EXPECT_EQ(cache_key("/Users/demo/photo.jpg", 1700000000, 123456, 256), "8248e2b11f438300.png");
  // Ordinary files share an icon by extension, whatever their folder, stem or letter case. An .exe
  // is the exception and gets a key for each path, and a folder named like a picture does not take
  // the picture's icon.
  EXPECT_EQ(icon_cache_key("/a/notes.txt", false), "icon-74d3917a00c2b4b7.png");
  EXPECT_EQ(icon_cache_key("/b/OTHER.TXT", false), "icon-74d3917a00c2b4b7.png");
  EXPECT_EQ(icon_cache_key("/Users/demo/Projects", true), "icon-d084571c14c0395f.png");
  EXPECT_NE(icon_cache_key("/a/setup.exe", false), icon_cache_key("/b/setup.exe", false));
  EXPECT_NE(icon_cache_key("/a/photos.png", true), icon_cache_key("/b/x.png", false));
  EXPECT_EQ(thumb_url("/cache/abc.png"), "kelvo-thumb://localhost/abc.png");
  // A bare root has no file name to put in the URL.
  EXPECT_EQ(thumb_url("/"), std::nullopt);
  for (const char* yes : {"a.png", "b.JPEG", "c.gif", "d.bmp", "e.WebP", "f.jpg"})
    EXPECT_TRUE(is_supported_image(yes)) << yes;
  // A leading dot starts a name, not an extension, so ".png" counts as having none.
  for (const char* no : {"a.svg", "b.tiff", "c", "d.", ".png"})
    EXPECT_FALSE(is_supported_image(no));
}

class EvictTest : public ::testing::Test {
 protected:
  // Files `seconds` apart in age, oldest first.
  void file(const std::string& name, std::size_t bytes, int age_order) {
    // The time is set after writing, since writing would reset it and files made back to back
    // could tie. Order 0 is 100 hours old and order 1 is 99, so a higher number is newer.
    write(dir / name, std::string(bytes, 'x'));
    fs::last_write_time(dir / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(100 - age_order));
  }
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  kelvo::testing::TempDir dir;
};

TEST_F(EvictTest, OldestFirstJustEnough) {
  file("a", 200, 0);
  file("b", 100, 1);
  file("c", 50, 2);
  // The files total 350, and a total equal to the cap deletes nothing. At 300, removing "a" leaves
  // 150 and stops there. With "a" back and a cap of 100, removing it leaves 150, so "b" goes too
  // and 50 remain.
  evict_if_over_cap(dir.path(), 350);
  EXPECT_EQ(left(), (std::vector<std::string>{"a", "b", "c"}));
  evict_if_over_cap(dir.path(), 300);
  EXPECT_EQ(left(), (std::vector<std::string>{"b", "c"}));
  file("a", 200, 0);
  evict_if_over_cap(dir.path(), 100);
  EXPECT_EQ(left(), (std::vector<std::string>{"c"}));
}

TEST_F(EvictTest, FoldersAndLinksAreNeitherCountedNorDeleted) {
  file("old", 10, 0);
  fs::create_directories(dir / "sub");
  // Were these 1000 bytes counted, through the folder or the link, "new" would be deleted as well.
  // The two plain files make 20, so removing "old" is enough to reach the cap of 10.
  write(dir / "sub/big", std::string(1000, 'x'));
  fs::create_symlink(dir / "sub/big", dir / "link");
  file("new", 10, 1);
  evict_if_over_cap(dir.path(), 10);
  EXPECT_EQ(left(), (std::vector<std::string>{"link", "new", "sub"}));
  evict_if_over_cap(dir / "missing", 0);  // nothing to do, nothing reported
}

class ThumbnailStateTest : public ::testing::Test {
 protected:
  ThumbnailStateTest() {
    config.cache_dir = dir / "cache";
    config.thumbnailer_dirs = {dir / "thumbnailers"};
    config.program_path = {dir / "bin"};
    write(dir / "icons/hicolor/index.theme",
          "[Icon Theme]\nDirectories=128/mimetypes,128/places\n"
          "[128/mimetypes]\nSize=128\nType=Fixed\n[128/places]\nSize=128\nType=Fixed\n");
    // Larger than the 128 its directory declares, so an icon 128 wide shows that the source was
    // reduced and not just copied.
    write(dir / "icons/hicolor/128/mimetypes/text-x-generic.png", png(256, 256));
    write(dir / "icons/hicolor/128/places/folder.png", png(128, 128));
    config.icons =
        std::make_shared<platform::IconTheme>(platform::IconThemeRoots{{dir / "icons"}, {}}, "");
  }
  // The script receives the input as $1, the output as $2 and the size as $3. TryExec is a bare
  // name and has to be found through program_path, while Exec gives the full path. Call this
  // before building the ThumbnailState, as the tests here do.
  void thumbnailer(const std::string& script) {
    const fs::path program = dir / "bin/fake-thumbnailer";
    write(program, "#!/bin/sh\n" + script);
    ::chmod(program.c_str(), 0755);
    write(dir / "thumbnailers/fake.thumbnailer",
          "[Thumbnailer Entry]\nTryExec=fake-thumbnailer\nExec=" + program.string() +
              " %i %o %s\nMimeType=text/plain;\n");
  }

  // Members are destroyed in reverse order, so the configuration and its icon theme go before the
  // directory they point into.
  kelvo::testing::TempDir dir;
  ThumbnailConfig config;
};

TEST_F(ThumbnailStateTest, ImagesAreReducedAndCachedByKey) {
  ThumbnailState state(config);
  write(dir / "photo.PNG", png(800, 400));
  const auto first = state.get_or_generate(dir / "photo.PNG", 256, false);
  ASSERT_TRUE(first);
  const auto size = read_image_size_of_file(*first);
  EXPECT_EQ(std::pair(size->width, size->height), std::pair(256u, 128u));
  // A different third argument still returns the same entry, whereas a different size, on the next
  // line, makes another one.
  EXPECT_EQ(state.get_or_generate(dir / "photo.PNG", 256, true), first);
  EXPECT_NE(state.get_or_generate(dir / "photo.PNG", 64, false), first);
  EXPECT_EQ(state.get_or_generate(dir / "missing.png", 256, false), std::nullopt);
  write(dir / "broken.png", "\x89PNG nope");
  EXPECT_EQ(state.get_or_generate(dir / "broken.png", 256, false), std::nullopt);
}

TEST_F(ThumbnailStateTest, OtherFilesGoToTheThumbnailerForTheirType) {
  write(dir / "fixture.png", png(300, 300));
  // The script ignores the requested size and always delivers 300x300, so a width of 128 shows
  // that its output is reduced afterwards.
  thumbnailer("cp '" + (dir / "fixture.png").string() + "' \"$2\"\n");
  ThumbnailState state(config);
  write(dir / "notes.txt", "hello");
  const auto made = state.get_or_generate(dir / "notes.txt", 128, false);
  ASSERT_TRUE(made);
  EXPECT_EQ(read_image_size_of_file(*made)->width, 128u);
  // The explicit length is needed because the literal begins with a zero byte and would otherwise
  // give an empty string.
  write(dir / "data.bin", std::string("\0\1\2\3", 4));
  EXPECT_EQ(state.get_or_generate(dir / "data.bin", 128, false), std::nullopt);  // no thumbnailer
}

TEST_F(ThumbnailStateTest, SvgFilesAreDrawnHereNotByTheDesktopsThumbnailer) {
  // A thumbnailer for SVG that would answer with a square picture.
  write(dir / "fixture.png", png(300, 300));
  write(dir / "bin/svg-thumbnailer",
        "#!/bin/sh\ncp '" + (dir / "fixture.png").string() + "' \"$2\"\n");
  ::chmod((dir / "bin/svg-thumbnailer").c_str(), 0755);
  write(dir / "thumbnailers/svg.thumbnailer",
        "[Thumbnailer Entry]\nExec=" + (dir / "bin/svg-thumbnailer").string() +
            " %i %o %s\nMimeType=image/svg+xml;\n");
  write(dir / "drawing.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
        "<rect width='200' height='100' fill='#00f'/></svg>");
  // The thumbnailer above would succeed for this file too, so an empty result shows that a failed
  // drawing is not passed on to it.
  write(dir / "broken.svg", "<svg");
  ThumbnailState state(config);
  const auto made = state.get_or_generate(dir / "drawing.svg", 64, false);
  ASSERT_TRUE(made);
  // Drawing 200x100 at 64 gives 64x32; the thumbnailer's square would have come out as 64x64.
  const auto size = read_image_size_of_file(*made);
  EXPECT_EQ(std::pair(size->width, size->height), std::pair(64u, 32u));
  EXPECT_EQ(state.get_or_generate(dir / "broken.svg", 64, false), std::nullopt);
}

TEST_F(ThumbnailStateTest, AThumbnailerPastFiveSecondsIsKilled) {
  thumbnailer("sleep 30\n");
  write(dir / "notes.txt", "hello");
  EXPECT_FALSE(generate_via_thumbnailer(config, dir / "notes.txt", dir / "out.png", 128));
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST_F(ThumbnailStateTest, FileIconsByTypeAndFolder) {
  ThumbnailState state(config);
  write(dir / "a.txt", "x");
  write(dir / "b.TXT", "y");
  const auto icon = state.get_or_extract_icon(dir / "a.txt");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon, state.get_or_extract_icon(dir / "b.TXT"));
  EXPECT_EQ(read_image_size_of_file(*icon)->width, 128u);
  fs::create_directories(dir / "folder");
  const auto folder = state.get_or_extract_icon(dir / "folder");
  ASSERT_TRUE(folder);
  EXPECT_NE(folder, icon);
  EXPECT_EQ(state.get_or_extract_icon(dir / "none"), std::nullopt);
}

TEST_F(ThumbnailStateTest, ScalableThemeIconsAreDrawnAt128) {
  write(dir / "svg-icons/hicolor/index.theme",
        "[Icon Theme]\nDirectories=scalable/mimetypes\n"
        "[scalable/mimetypes]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  write(dir / "svg-icons/hicolor/scalable/mimetypes/text-x-generic.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='24'>"
        "<rect width='48' height='24' fill='#0f0'/></svg>");
  // Replaces the fixture's PNG theme, and does so before the state is built from the
  // configuration.
  config.icons =
      std::make_shared<platform::IconTheme>(platform::IconThemeRoots{{dir / "svg-icons"}, {}}, "");
  ThumbnailState state(config);
  write(dir / "a.txt", "x");
  const auto icon = state.get_or_extract_icon(dir / "a.txt");
  ASSERT_TRUE(icon);
  // The 48x24 drawing is enlarged past its theme size of 48: the factor is 128/48, so the height
  // becomes 64.
  const auto size = read_image_size_of_file(*icon);
  EXPECT_EQ(std::pair(size->width, size->height), std::pair(128u, 64u));
}

}  // namespace
}  // namespace kelvo::thumbnail
