// Chord text: joining the recorder's two fields, the canonical form, parsing
// into a hotkey and rendering a press back, with the texts the front end shows.

#include "chords.h"

#include <gtest/gtest.h>

namespace kelvo::hotkeys {
namespace {

using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModSuper;

TEST(Chords, CombineModifierAndKey) {
  struct Case {
    std::string modifier, key, chord;
  };
  const std::vector<Case> cases = {
      {" Control+Shift ", "K", "Control+Shift+K"},
      {"None", "F5", "F5"},
      {"none", "F5", "F5"},
      {"NONE", "F5", "F5"},
      {"", "F5", "F5"},
      {" \t", "F5", "F5"},
      {"Alt", " Space ", "Alt+ Space "},  // the key keeps its blanks
  };
  for (const auto& c : cases)
    EXPECT_EQ(combine_modifier_and_key(c.modifier, c.key), c.chord) << c.modifier;
}

// g++ 12 places this false positive (GCC bug 109299) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(Chords, CanonicalizeOrdersAndChecksModifiersButNotTheKey) {
  struct Case {
    std::string chord;
    std::string result;  // the canonical chord, or the error's text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"Shift+Alt+K", "Alt+Shift+K", true},
      {"Ctrl+Super+Space", "Control+Super+Space", true},
      {" Alt + Alt + Space ", "Alt+Space", true},
      {"Alt++Space", "Alt+Space", true},
      {"Alt+k", "Alt+k", true},
      {"Alt+Shift", "Alt+Shift", true},
      {"Super+Shift+Alt+Control+F1", "Control+Alt+Shift+Super+F1", true},
      {"\u3000Alt\u3000+K", "Alt+K", true},  // Unicode white space
      {"", "Empty shortcut: ", false},
      {"+", "Empty shortcut: +", false},
      {"   ", "Empty shortcut:    ", false},
      {std::string(10000, '+'), "Empty shortcut: " + std::string(10000, '+'), false},
      {"shift+K", "Invalid modifier: shift", false},
      {"Cmd+K", "Invalid modifier: Cmd", false},
      {"Alt+ Hyper +K", "Invalid modifier: Hyper", false},
      {"Ä+K", "Invalid modifier: Ä", false},
  };
  for (const auto& c : cases) {
    auto canonical = canonicalize_shortcut(c.chord);
    if (c.ok) {
      ASSERT_TRUE(canonical) << c.chord << ": " << canonical.error().text();
      EXPECT_EQ(*canonical, c.result);
    } else {
      ASSERT_FALSE(canonical) << c.chord;
      EXPECT_EQ(canonical.error().variant(), AppError::Variant::Shortcut);
      EXPECT_EQ(canonical.error().text(), c.result);
    }
  }
}
#pragma GCC diagnostic pop

TEST(Chords, ParseLooksUpTheKeyFirstAndTakesNoAliases) {
  struct Case {
    std::string chord;
    std::optional<GlobalHotkey> hotkey;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Space", GlobalHotkey{0, "Space"}, ""},
      {"Alt+Space", GlobalHotkey{kModAlt, "Space"}, ""},
      {"Control+Alt+Shift+Super+\\",
       GlobalHotkey{kModControl | kModAlt | kModShift | kModSuper, "Backslash"}, ""},
      {"Shift+Shift+/", GlobalHotkey{kModShift, "Slash"}, ""},
      {"Ctrl+K", std::nullopt, "Invalid modifier: Ctrl"},
      {" Alt+K", std::nullopt, "Invalid modifier:  Alt"},
      {"Alt++Space", std::nullopt, "Invalid modifier: "},
      {"Cmd+k", std::nullopt, "Invalid key: k"},
      {"Alt+k", std::nullopt, "Invalid key: k"},
      {"Alt+Shift", std::nullopt, "Invalid key: Shift"},
      {"Alt+Enter", std::nullopt, "Invalid key: Enter"},
      {"Alt+é", std::nullopt, "Invalid key: é"},
      {"", std::nullopt, "Invalid key: "},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.chord);
    if (c.hotkey) {
      ASSERT_TRUE(parsed) << c.chord << ": " << parsed.error().text();
      EXPECT_EQ(*parsed, *c.hotkey) << c.chord;
    } else {
      ASSERT_FALSE(parsed) << c.chord;
      EXPECT_EQ(parsed.error().text(), c.error);
    }
  }
}

TEST(Chords, EveryKeyNameRoundTripsAloneAndWithModifiers) {
  const auto& names = valid_shortcut_keys();
  ASSERT_EQ(names.size(), 82U);
  EXPECT_EQ(names.front(), "A");
  EXPECT_EQ(names.back(), "Insert");
  for (std::string_view name : names) {
    auto code = get_code_from_string(name);
    ASSERT_TRUE(code) << name;
    for (const std::string& prefix : {std::string(), std::string("Control+Alt+Shift+Super+")}) {
      const std::string chord = prefix + std::string(name);
      auto hotkey = parse_shortcut(chord);
      ASSERT_TRUE(hotkey) << chord;
      EXPECT_EQ(hotkey->code, *code);
      EXPECT_EQ(render_hotkey(*hotkey), chord);
    }
  }
  EXPECT_EQ(get_code_from_string("a").error().text(), "Invalid key: a");
  EXPECT_EQ(render_hotkey({kModAlt, "Enter"}), std::nullopt);
  EXPECT_EQ(render_hotkey({kModAlt, "Numpad1"}), std::nullopt);
}

TEST(Chords, TheDefaultLauncherChordIsAltSpace) {
  EXPECT_EQ(kelvo::Json(ShortcutConfig::default_config()).dump(),
            R"({"modifier":"Alt","key":"Space"})");
}

}  // namespace
}  // namespace kelvo::hotkeys
