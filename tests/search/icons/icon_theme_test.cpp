/*
 * Tests icon lookup in theme folders against small trees built on disk, and the reading of the
 * theme name from the GTK settings. The fixture lays out the folders and their index files, each
 * test adds the icon files it needs, and then a theme object is made and asked for names at a
 * size. The icon files hold placeholder text, so a hit rests on folder, name and extension and not
 * on picture content.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kelvo/platform/icon_theme.h"

namespace kelvo::platform {
namespace {
namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read straight afterwards. An existing file is replaced, which the GTK settings test relies on.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Two base folders (user before system) holding hicolor, a theme "Mine"
// inheriting "Parent" (which loops back to "Mine"), and a pixmaps folder.
class IconThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Clearing the folder
    // first removes what an interrupted run with the same id may have left.
    root_ = fs::temp_directory_path() / ("kelvo-icon-theme-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    user_ = root_ / "user";
    system_ = root_ / "system";
    pixmaps_ = root_ / "pixmaps";
    // "missing" is listed but has neither a section nor a folder, so every lookup through hicolor
    // also checks that such an entry does no harm.
    write(system_ / "hicolor/index.theme",
          "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,128x128/apps,256x256/apps,"
          "scalable/apps,missing\n\n[48x48/apps]\nSize=48\nType=Threshold\n"
          "[128x128/apps]\nSize=128\nType=Fixed\n[256x256/apps]\nSize=256\nType=Fixed\n"
          "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    write(user_ / "Mine/index.theme",
          "[Icon Theme]\nInherits=Parent\nDirectories=32/apps\n[32/apps]\nSize=32\nType=Fixed\n");
    // The folder is "apps/64" and not "64/apps", so it has to be found through the index and not
    // by assuming a size-first layout.
    write(system_ / "Parent/index.theme",
          "[Icon Theme]\nInherits=Mine,hicolor\nDirectories=apps/64\n"
          "[apps/64]\nSize=64\nType=Fixed\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Tests call this after writing their files, so a result does not depend on whether folders are
  // read on construction or on lookup.
  IconTheme theme(const std::string& name) const {
    return IconTheme(IconThemeRoots{{user_, system_}, {pixmaps_}}, name);
  }

  fs::path root_, user_, system_, pixmaps_;
};

TEST_F(IconThemeTest, ExactSizeBeatsClosestAndScalableCovers128) {
  write(system_ / "hicolor/48x48/apps/a.png", "x");
  write(system_ / "hicolor/256x256/apps/a.png", "x");
  write(system_ / "hicolor/128x128/apps/b.png", "x");
  write(system_ / "hicolor/48x48/apps/b.png", "x");
  write(system_ / "hicolor/scalable/apps/c.svg", "<svg/>");
  write(system_ / "hicolor/48x48/apps/c.png", "x");
  write(system_ / "hicolor/48x48/apps/d.xpm", "x");
  const auto t = theme("");
  // a: no exact match; 256 is 128 away, 48 is 80 away (threshold 46..50).
  EXPECT_EQ(t.lookup("a", 128), system_ / "hicolor/48x48/apps/a.png");
  EXPECT_EQ(t.lookup("b", 128), system_ / "hicolor/128x128/apps/b.png");
  // The scalable folder has Size 64 but spans 8 to 512, so 128 is a match there, while 48x48
  // reaches only to 50.
  EXPECT_EQ(t.lookup("c", 128), system_ / "hicolor/scalable/apps/c.svg");
  EXPECT_EQ(t.lookup("d", 128), std::nullopt);  // XPM is not drawn
  EXPECT_EQ(t.lookup("a", 48), system_ / "hicolor/48x48/apps/a.png");
}

// Theme order outranks size: Parent offers "app" at 64 and still wins over an exact 128 in
// hicolor.
TEST_F(IconThemeTest, UserThemeAndItsParentsComeBeforeHicolorAndPixmaps) {
  write(system_ / "hicolor/128x128/apps/app.png", "x");
  write(system_ / "Parent/apps/64/app.png", "x");
  write(user_ / "Mine/32/apps/own.svg", "x");
  write(system_ / "hicolor/128x128/apps/own.png", "x");
  write(pixmaps_ / "legacy.png", "x");
  // The user's hicolor folder has no index file here, so the folder list in the system copy has to
  // apply to it as well.
  write(user_ / "hicolor/128x128/apps/shadowed.png", "x");
  write(system_ / "hicolor/128x128/apps/shadowed.png", "x");
  const auto mine = theme("Mine");  // Mine -> Parent -> (Mine: loop cut) -> hicolor
  EXPECT_EQ(mine.lookup("app", 128), system_ / "Parent/apps/64/app.png");
  EXPECT_EQ(mine.lookup("own", 128), user_ / "Mine/32/apps/own.svg");
  EXPECT_EQ(mine.lookup("legacy", 128), pixmaps_ / "legacy.png");
  EXPECT_EQ(mine.lookup("shadowed", 128), user_ / "hicolor/128x128/apps/shadowed.png");
  EXPECT_EQ(theme("NoSuchTheme").lookup("app", 128), system_ / "hicolor/128x128/apps/app.png");
  EXPECT_EQ(mine.lookup("absent", 128), std::nullopt);
}

TEST_F(IconThemeTest, PathsAndHostileNames) {
  write(root_ / "abs/icon.png", "x");
  write(root_ / "abs/icon.txt", "x");
  write(system_ / "hicolor/128x128/apps/x.png", "x");
  const auto t = theme("");
  EXPECT_EQ(t.lookup((root_ / "abs/icon.png").string(), 128), root_ / "abs/icon.png");
  EXPECT_EQ(t.lookup((root_ / "abs/icon.txt").string(), 128), std::nullopt);
  EXPECT_EQ(t.lookup((root_ / "abs/none.png").string(), 128), std::nullopt);
  // Joined to the hicolor folder, the last two names would reach the x.png written above, so their
  // refusal cannot come from a missing file.
  for (const char* name : {"", "..", ".", "../hicolor/128x128/apps/x", "128x128/apps/x"})
    EXPECT_EQ(t.lookup(name, 128), std::nullopt) << name;
}

TEST_F(IconThemeTest, BrokenIndexFilesAreSkipped) {
  // The length is given because the text starts with a null byte, which would otherwise end it at
  // once: 2 + 11 + 1 + 12 = 26 bytes.
  write(user_ / "Broken/index.theme", std::string("\0\xff[Icon Theme\nDirectories=", 26));
  write(user_ / "SelfLoop/index.theme",
        "[Icon Theme]\nInherits=SelfLoop,SelfLoop\nDirectories=a\n[a]\nType=Fixed\n");
  write(user_ / "SelfLoop/a/app.png", "x");  // "a" has no Size: not a theme folder
  write(system_ / "hicolor/128x128/apps/app.png", "x");
  EXPECT_EQ(theme("Broken").lookup("app", 128), system_ / "hicolor/128x128/apps/app.png");
  EXPECT_EQ(theme("SelfLoop").lookup("app", 128), system_ / "hicolor/128x128/apps/app.png");
}

// The file is rewritten between the two calls, so a name remembered from the first would fail the
// second. The first text has blanks around the equals sign; the second holds a path, which must
// give an empty name. EXPECT lets the test run on to its cleanup after a mismatch.
TEST(UserIconThemeName, ReadsGtkSettings) {
  const fs::path config = fs::temp_directory_path() / ("kelvo-gtk-" + std::to_string(::getpid()));
  write(config / "gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name = Papirus\n");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(user_icon_theme_name(), "Papirus");
  write(config / "gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=../etc\n");
  EXPECT_EQ(user_icon_theme_name(), "");
  ::unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(config);
}

}  // namespace
}  // namespace kelvo::platform
