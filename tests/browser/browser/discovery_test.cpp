// Discovery on a home laid out as Linux keeps the browsers' folders.

#include "discovery.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_directory.h"

namespace kelvo::browser {
namespace {

using browser_types::BrowserFamily;
using kelvo::testing::TempDir;

// dir must be declared before home, whose two paths are built from it. The config folder is
// separate from the home folder: Chrome is looked up under the first and Firefox under the second.
struct DiscoveryFixture : ::testing::Test {
  TempDir dir;
  BrowserHome home{dir / "home", dir / "config"};

  void folder(const std::filesystem::path& path) { std::filesystem::create_directories(path); }
  void file(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // Gives each profile as family/variant/profile, such as "chromium/chrome/Default", in the order
  // scan() returned them.
  std::vector<std::string> found() {
    std::vector<std::string> out;
    for (const auto& id : BrowserScanner(home).scan())
      out.push_back(std::string(browser_types::wire_value(id.family)) + "/" + id.variant + "/" +
                    id.profile_id);
    return out;
  }
};

TEST_F(DiscoveryFixture, NothingInstalledFindsNothing) { EXPECT_TRUE(found().empty()); }

TEST_F(DiscoveryFixture, FindsEachFamilysProfilesInScanOrder) {
  const auto chrome = chromium_user_data_root(home, "chrome");
  EXPECT_EQ(chrome, dir / "config/google-chrome");
  // Four of these ten names count: "Default" itself and those that start with "Profile " including
  // the space, whatever follows it. Letter case matters, so "default" and "profile 2" are out, and
  // so is "Profile" without the space.
  for (const auto* name : {"Default", "Profile 1", "Profile ", "Profile abc", "Guest Profile",
                           "System Profile", "Crashpad", "profile 2", "Profile", "default"})
    folder(chrome / name);
  // The name fits, but a profile must be a folder.
  file(chrome / "Profile 9");
  folder(chromium_user_data_root(home, "vivaldi") / "Default");
  const auto firefox = firefox_profiles_dir(home, "firefox");
  EXPECT_EQ(firefox, dir / "home/.mozilla/firefox");
  file(firefox / "x1y2z3ab.default-release/places.sqlite");
  // A Firefox profile is known by its places.sqlite, not by its name, so these folders without one
  // are left out.
  folder(firefox / "Crash Reports");
  folder(firefox / "Pending Pings");
  file(firefox / "profiles.ini");
  file(firefox_profiles_dir(home, "librewolf") / "abc.default/places.sqlite");
  // For Safari the folder alone is enough; it is reported as one profile named Default.
  folder(dir / "home/Library/Safari");

  auto got = found();
  // Listing order is the file system's: compare the Chrome block as a set.
  ASSERT_EQ(got.size(), 8u);
  // The size check above must stay fatal, as these iterators need at least four entries.
  std::vector<std::string> chrome_block(got.begin(), got.begin() + 4);
  std::sort(chrome_block.begin(), chrome_block.end());
  EXPECT_EQ(chrome_block,
            (std::vector<std::string>{"chromium/chrome/Default", "chromium/chrome/Profile ",
                                      "chromium/chrome/Profile 1", "chromium/chrome/Profile abc"}));
  // Each of these builds has one profile, so their order comes from the scan itself and can be
  // compared exactly.
  EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()),
            (std::vector<std::string>{"chromium/vivaldi/Default",
                                      "firefox/firefox/x1y2z3ab.default-release",
                                      "firefox/librewolf/abc.default", "safari/safari/Default"}));
}

TEST_F(DiscoveryFixture, SkipsWhatCannotBeAProfileSilently) {
  const auto chrome = chromium_user_data_root(home, "chrome");
  folder(chrome / "Default");
  folder(chrome / "Profile \xC0\xAF");                                 // not UTF-8
  // Following this link ends in a file system error rather than a plain "not found"; the scan must
  // pass over it without throwing.
  std::filesystem::create_symlink("Profile 2", chrome / "Profile 2");  // a link to itself
  std::filesystem::create_directory_symlink(dir / "elsewhere", chrome / "Profile 3");
  folder(dir / "elsewhere");                     // a followed link counts
  file(chromium_user_data_root(home, "brave"));  // a file where the root should be
  // The two are "Default" and "Profile 3", whose link leads to a real folder by the time of the
  // scan.
  EXPECT_EQ(found().size(), 2u);
  // An unknown variant is a mistake of the caller and throws, unlike a known browser that is not
  // installed.
  EXPECT_THROW(chromium_user_data_root(home, "opera"), std::logic_error);
  EXPECT_THROW(firefox_profiles_dir(home, "waterfox"), std::logic_error);
}

}  // namespace
}  // namespace kelvo::browser
