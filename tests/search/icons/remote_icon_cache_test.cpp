// The remote icon files: their key, which file a key finds, the write by
// rename and the cap on what they occupy together.

#include "remote_icon_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_directory.h"

namespace kelvo::remote_icons {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::size_t size) {
  std::ofstream(path) << std::string(size, 'x');
}

TEST(RemoteIconCache, TheKeyIsTheDigestOfTheCallerAndTheAddressAsSent) {
  // printf 'store\0https://a.test/i.png' | sha256sum
  EXPECT_EQ(cache_key("store", "https://a.test/i.png"),
            "39cc9b6af2b5ac42c55f3f05d760729bc6c186f6be24c19a0678ac1a8fd32d24");
  const std::string base = cache_key("ext", "https://a.test/i.png");
  for (const auto& [id, url] : std::vector<std::pair<std::string, std::string>>{
           {"ext", "https://a.test/i.png?v=2"},
           {"ext", "https://A.test/i.png"},
           {"ext2", "https://a.test/i.png"},
           {"ex", "thttps://a.test/i.png"},  // the zero byte keeps id and address apart
       })
    EXPECT_NE(cache_key(id, url), base) << id << " " << url;
}

TEST(RemoteIconCache, AKeyFindsItsPngBeforeItsGifAndNothingElse) {
  kelvo::testing::TempDir dir;
  const std::string key(64, 'a');
  EXPECT_EQ(cached_icon(dir.path(), key), std::nullopt);
  fs::create_directory(dir.path() / ("remote-" + key + ".png"));  // a folder is no icon
  write(dir.path() / ("remote-" + key + ".svg"), 10);             // never served
  EXPECT_EQ(cached_icon(dir.path(), key), std::nullopt);
  write(dir.path() / ("remote-" + key + ".gif"), 10);
  EXPECT_EQ(cached_icon(dir.path(), key), "remote-" + key + ".gif");
  fs::remove(dir.path() / ("remote-" + key + ".png"));
  write(dir.path() / ("remote-" + key + ".png"), 10);
  EXPECT_EQ(cached_icon(dir.path(), key), "remote-" + key + ".png");
}

TEST(RemoteIconCache, WritesReplaceWholeAndAFailureLeavesNothing) {
  kelvo::testing::TempDir dir;
  const fs::path folder = dir.path() / "icon_cache";
  ASSERT_TRUE(write_cache_file(folder, "remote-a.png", "first"));
  ASSERT_TRUE(write_cache_file(folder, "remote-a.png", "second"));
  std::ifstream in(folder / "remote-a.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  fs::create_directory(folder / "remote-b.png");  // the rename cannot replace a folder
  write(folder / "remote-b.png" / "inside", 1);
  const auto failed = write_cache_file(folder, "remote-b.png", "bytes");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().variant(), AppError::Variant::Io);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST(RemoteIconCache, TheCapRemovesTheOldestRemoteIconsOnly) {
  kelvo::testing::TempDir dir;
  const auto at = fs::file_time_type::clock::now();
  const std::pair<const char*, int> files[] = {
      {"remote-old.png", 300},
      {"remote-mid.gif", 200},
      {"remote-new.png", 100},
      {"app-icon.png", 5000},  // an application's icon is not the remote cache's to remove
  };
  int age = 10;
  for (const auto& [name, size] : files) {
    write(dir.path() / name, size);
    fs::last_write_time(dir.path() / name, at - std::chrono::hours(age--));
  }
  trim_remote_icons(dir.path(), "remote-new.png", 600);
  EXPECT_TRUE(fs::exists(dir.path() / "remote-old.png"));  // exactly at the cap
  trim_remote_icons(dir.path(), "remote-old.png", 350);    // the one just written stays
  EXPECT_TRUE(fs::exists(dir.path() / "remote-old.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "remote-mid.gif"));
  EXPECT_FALSE(fs::exists(dir.path() / "remote-new.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "app-icon.png"));
}

}  // namespace
}  // namespace kelvo::remote_icons
