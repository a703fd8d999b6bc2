/*
 * Checks how an application's translated name is found in its desktop entry file. A locale string
 * is turned into a list of keys from most to least specific, and the entry's main group is
 * searched for the best of them. A missing translation gives no value instead of the plain Name.
 * The last test covers where the locale string comes from: it changes the process environment and
 * puts it back at the end.
 */
#include "kelvo/platform/display_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "temp_directory.h"

namespace kelvo::platform {
namespace {

// The encoding is dropped and the modifier kept, so sr_RS.UTF-8@latin tries country with modifier,
// country, modifier, then the bare language. A hyphen counts as an underscore. C, POSIX, an empty
// string and a locale containing a slash give no keys.
TEST(DesktopEntryLocaleKeys, FollowTheSpecificationsOrder) {
  using Keys = std::vector<std::string>;
  struct Case {
    const char* locale;
    Keys keys;
  } cases[] = {
      {"sr_RS.UTF-8@latin", {"sr_RS@latin", "sr_RS", "sr@latin", "sr"}},
      {"pt_BR.UTF-8", {"pt_BR", "pt"}},
      {"zh-TW", {"zh_TW", "zh"}},
      {"de@euro", {"de@euro", "de"}},
      {"fr", {"fr"}},
      {"C", {}},
      {"POSIX", {}},
      {"", {}},
      {"en_US/../x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_entry_locale_keys(c.locale), c.keys) << c.locale;
}

TEST(LocalizedDesktopName, TakesTheBestLocalizedKeyOfTheEntryGroupOnly) {
  testing::TempDir dir;
  const auto entry = dir / "app.desktop";
  // Covers spaces around the equals sign, the \s escape for a space, an empty value, and a German
  // name that stands in an action's group.
  testing::write_file(entry,
                      "[Desktop Entry]\nName=Files\nName[pt]=Arquivos\n"
                      "Name[pt_BR] = Arquivos\\sdo\\sBrasil\nName[fr]=\n"
                      "[Desktop Action New]\nName[de]=Neu\n");
  EXPECT_EQ(localized_desktop_name(entry, "pt_BR.UTF-8"), "Arquivos do Brasil");
  // There is no pt_PT key, so the search falls back to pt.
  EXPECT_EQ(localized_desktop_name(entry, "pt_PT"), "Arquivos");
  EXPECT_FALSE(localized_desktop_name(entry, "fr_FR")) << "an empty value is none";
  EXPECT_FALSE(localized_desktop_name(entry, "de")) << "another group's key";
  EXPECT_FALSE(localized_desktop_name(entry, "en_US")) << "the plain Name is not localized";
  EXPECT_FALSE(localized_desktop_name(dir / "missing.desktop", "pt"));
}

TEST(LocalizedDesktopName, ANamedPipeOrAHugeFileIsNoEntry) {
  testing::TempDir dir;
  const auto pipe = dir / "pipe.desktop";
  // Opening a pipe that has no writer for reading would normally block, so a lookup that simply
  // opened it could hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(localized_desktop_name(pipe, "pt"));
  const auto huge = dir / "huge.desktop";
  // The wanted key stands right at the start and 2 << 20 adds 2 MiB of filler, so the size is what
  // makes the lookup fail.
  testing::write_file(huge, "[Desktop Entry]\nName[pt]=x\n" + std::string(2 << 20, '#'));
  EXPECT_FALSE(localized_desktop_name(huge, "pt"));
}

TEST(CurrentMessagesLocale, PrefersLcAllThenLcMessagesThenLang) {
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // Copies are taken before the variables are cleared, since getenv's pointers may not survive the
  // changes.
  const auto all = keep("LC_ALL"), messages = keep("LC_MESSAGES"), lang = keep("LANG");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::unsetenv("LANG");
  // With none of the three set there is a built-in default, written with a hyphen. Below, each
  // stronger variable is added while the weaker ones stay set, so every step proves precedence.
  EXPECT_EQ(current_messages_locale(), "en-US");
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(current_messages_locale(), "fr_FR.UTF-8");
  ::setenv("LC_MESSAGES", "de_DE", 1);
  EXPECT_EQ(current_messages_locale(), "de_DE");
  ::setenv("LC_ALL", "zh_TW", 1);
  EXPECT_EQ(current_messages_locale(), "zh_TW");
  for (auto [name, value] : {std::pair{"LC_ALL", all}, {"LC_MESSAGES", messages}, {"LANG", lang}}) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
}

}  // namespace
}  // namespace kelvo::platform
