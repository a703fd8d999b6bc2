/*
 * Checks how an application's icon is found in a theme, copied into a cache directory and reused
 * from there. The entry's path becomes the cache file name, and the entry's modification time
 * decides whether the cached copy still holds. When nothing is found, a .missing marker with that
 * time stops further lookups until the entry changes. The fixture builds a small icon theme on
 * disk, and the tests alter theme files and times between calls to tell a cache hit from a new
 * lookup.
 */
#include "app_icon_cache.h"

#include <gtest/gtest.h>

#include "desktop_tree.h"
#include "kelvo/platform/icon_theme.h"
#include "kelvo/thumbnail/image.h"

namespace kelvo::applications {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

// Makes a square image with four bytes per pixel. The side is widened to size_t before
// multiplying, so the buffer size is not computed in 32 bits.
std::string png(std::uint32_t side) {
  return *thumbnail::encode_png(
      thumbnail::Image{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4, 90)});
}

TEST(IconCacheKey, CaseTable) {
  const std::string long_ascii = "/" + std::string(250, 'a');
  // "é" (two bytes) straddling byte 183 moves the cut back to 182.
  const std::string long_utf8 = "/" + std::string(181, 'a') + "\xc3\xa9" + std::string(50, 'b');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Applications/Calculator.app", "_Applications_Calculator"},
      {"/usr/share/applications/org.gnome.Calculator.desktop",
       "_usr_share_applications_org.gnome.Calculator"},
      {"C:\\Tools\\my app.exe", "C__Tools_my_app"},
      {"/x/.a.appapp", "_x_.aapp"},  // one pass: what the removal joins stays
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(icon_cache_key(path), key) << path;
  // A long path is cut to 183 bytes, then gets an underscore and 16 more characters: 183 + 1 + 16
  // = 200. When the cut moves back to 182 to keep a character whole, the key has 199.
  const std::string ascii_key = icon_cache_key(long_ascii);
  EXPECT_EQ(ascii_key.size(), 200u);
  EXPECT_EQ(ascii_key.substr(0, 184), "_" + std::string(182, 'a') + "_");
  EXPECT_EQ(icon_cache_key(long_utf8).size(), 199u);
  // Both paths share the bytes that are kept, so only the ending, which depends on the whole path,
  // can keep their keys apart.
  EXPECT_NE(icon_cache_key(long_ascii), icon_cache_key(long_ascii + "a"));
}

// Holds a hicolor theme with one fixed and one scalable directory, plus an empty cache. key is the
// cache name for the initial entry_path; a test that changes entry_path has to stop using it.
class AppIconCacheTest : public ::testing::Test {
 protected:
  AppIconCacheTest() {
    write_file(base / "hicolor/index.theme",
               "[Icon Theme]\nDirectories=128x128/apps,scalable/apps\n"
               "[128x128/apps]\nSize=128\nType=Fixed\n"
               "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  }
  std::optional<std::string> extract(const std::optional<std::string>& icon,
                                     const SourceTime& time) {
    // The theme is built anew on each call, so an icon that survives its theme file can only come
    // from the cache directory.
    const platform::IconTheme theme(platform::IconThemeRoots{{base}, {}}, "");
    return extract_app_icon(entry_path, icon, time, theme, cache);
  }
  // Counts from a fixed whole second, which makes the marker text predictable. from_sys() is
  // needed because the file clock may have another epoch than the system clock.
  static fs::file_time_type at(int seconds) {
    return fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000 + seconds)));
  }

  kelvo::testing::TempDir dir;
  fs::path base = dir / "icons";
  fs::path cache = dir / "cache";
  std::string entry_path = "/usr/share/applications/viewer.desktop";
  std::string key = "_usr_share_applications_viewer";
};

TEST_F(AppIconCacheTest, StoresStampsAndReusesTheThemeIcon) {
  write_file(base / "hicolor/128x128/apps/viewer.png", png(128));
  EXPECT_EQ(extract("viewer", at(0)), "kelvo-icon://localhost/" + key + ".png");
  // The cached file carries the entry's time, not the time of writing; later calls compare the
  // two.
  EXPECT_EQ(fs::last_write_time(cache / (key + ".png")), at(0));
  // Fresh: the theme is not read again.
  fs::remove(base / "hicolor/128x128/apps/viewer.png");
  EXPECT_EQ(extract("viewer", at(0)), "kelvo-icon://localhost/" + key + ".png");
  // A changed entry with the theme icon gone keeps the older icon.
  EXPECT_EQ(extract("viewer", at(10)), "kelvo-icon://localhost/" + key + ".png");
  // No marker may appear while an older icon is still served.
  EXPECT_FALSE(fs::exists(cache / (key + ".missing")));
}

TEST_F(AppIconCacheTest, LargePngsAreShrunkBrokenOnesAreNoIcon) {
  write_file(base / "hicolor/128x128/apps/viewer.png", png(512));
  ASSERT_EQ(extract("viewer", at(0)), "kelvo-icon://localhost/" + key + ".png");
  const auto size = thumbnail::read_image_size_of_file(cache / (key + ".png"));
  ASSERT_TRUE(size);
  EXPECT_EQ(std::pair(size->width, size->height), std::pair(128u, 128u));
  write_file(base / "hicolor/128x128/apps/broken.png", "\x89PNG-not-really");
  // Another entry means another cache key; with the old one, the viewer icon already stored would
  // be returned.
  entry_path = "/usr/share/applications/broken.desktop";
  EXPECT_EQ(extract("broken", at(0)), std::nullopt);
}

TEST_F(AppIconCacheTest, MarkerStopsLookupsUntilTheEntryChanges) {
  EXPECT_EQ(extract("viewer", at(0)), std::nullopt);
  // The marker holds the entry's time in seconds, here that of at(0).
  EXPECT_EQ(kelvo::testing::read_file(cache / (key + ".missing")), "1700000000");
  write_file(base / "hicolor/scalable/apps/viewer.svg", "<svg/>");
  EXPECT_EQ(extract("viewer", at(0)), std::nullopt);  // same time: the marker holds
  EXPECT_EQ(extract("viewer", at(5)), "kelvo-icon://localhost/" + key + ".svg");
  EXPECT_FALSE(fs::exists(cache / (key + ".missing")));
  // The entry names no icon now, but the cached file has the same time, so it is used without
  // looking at the name.
  EXPECT_EQ(extract(std::nullopt, at(5)), "kelvo-icon://localhost/" + key + ".svg");
}

TEST_F(AppIconCacheTest, StoringOneFormatRemovesTheOther) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  // A "<svg" that starts at offset 31 still marks the data as SVG, one at offset 32 no longer
  // does. What is not recognised as SVG is stored as .png. All cases share the key "k", so the
  // third finds the .svg of the second and has to remove it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<?xml version='1.0'?><svg/>", ".svg"},
      {std::string(31, ' ') + "<svg>", ".svg"},
      {std::string(32, ' ') + "<svg>", ".png"},
      {"\x89PNG", ".png"},
  };
#pragma GCC diagnostic pop
  for (const auto& [bytes, extension] : cases) {
    EXPECT_EQ(store_extracted_icon(cache, "k", bytes, std::nullopt),
              "kelvo-icon://localhost/k" + extension);
    EXPECT_TRUE(fs::exists(cache / ("k" + extension)));
    EXPECT_FALSE(fs::exists(cache / (extension == ".svg" ? "k.png" : "k.svg")));
  }
}

TEST(CachedIconIsFresh, WithinOneSecond) {
  kelvo::testing::TempDir dir;
  const auto file = dir / "icon.png";
  EXPECT_FALSE(cached_icon_is_fresh(file, std::nullopt));
  write_file(file, "x");
  const auto time = fs::last_write_time(file);
  // Without a source time there is nothing to compare, so it is enough that the file exists.
  EXPECT_TRUE(cached_icon_is_fresh(file, std::nullopt));
  EXPECT_TRUE(cached_icon_is_fresh(file, time + std::chrono::milliseconds(999)));
  EXPECT_TRUE(cached_icon_is_fresh(file, time - std::chrono::milliseconds(999)));
  // The tolerance works in both directions but excludes the full second: 999 ms is fresh, 1000 ms
  // is not.
  EXPECT_FALSE(cached_icon_is_fresh(file, time + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace kelvo::applications
