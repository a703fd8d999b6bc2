/*
 * Exercises the autostart switch against a temporary directory. Enabling writes a desktop entry
 * and disabling removes it, while is_enabled() answers from the entry's content and not merely
 * from its presence. The quoting of Exec arguments is checked separately, since it needs no file.
 */
#include "kelvo/host/autostart.h"

#include "temp_directory.h"

namespace kelvo::host {
namespace {

using kelvo::testing::read_file;
using kelvo::testing::TempDir;

TEST(Autostart, EnableWritesTheDesktopEntryAndDisableRemovesIt) {
  TempDir dir;
  Autostart autostart(dir / "autostart", "/opt/Kelvo App/kelvo", {"--minimized"});
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(autostart.entry_path(), dir / "autostart" / "kelvo.desktop");
  auto text = read_file(autostart.entry_path());
  EXPECT_THAT(text, ::testing::StartsWith("[Desktop Entry]\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\nType=Application\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\"/opt/Kelvo App/kelvo\" --minimized\n"));
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // already off
}

TEST(Autostart, ExecArgumentsAreQuoted) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  // A special character takes two backslashes: one escapes it inside the quotes, and the entry
  // file's own string rules double that one, so $HOME is stored as "\\$HOME". A percent sign is
  // doubled because a single one starts a field code, and an empty argument needs its quotes to
  // remain an argument.
  for (const Case& c : std::vector<Case>{{"/usr/bin/kelvo", "/usr/bin/kelvo"},
                                         {"a b", "\"a b\""},
                                         {"say \"hi\"", R"("say \\"hi\\"")"},
                                         {"$HOME", R"("\\$HOME")"},
                                         {"100%", "\"100%%\""},
                                         {"", "\"\""}}) {
    EXPECT_EQ(quote_desktop_exec_argument(c.argument), c.quoted) << c.argument;
  }
}

TEST(Autostart, HiddenEntryCountsAsDisabled) {
  TempDir dir;
  Autostart autostart(dir.path(), "/usr/bin/kelvo");
  kelvo::testing::write_file(autostart.entry_path(), "[Desktop Entry]\nHidden=true\n");
  EXPECT_FALSE(autostart.is_enabled());
}

}  // namespace
}  // namespace kelvo::host
