// What a key press yields: the buffer, the longest-key match with its
// precedence rules, shortcode misses, and the keys that only reset. Keys go
// through the in-memory monitor as the X11 backend would classify them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "expansion_index.h"
#include "snippet_harness.h"
#include "typed_buffer.h"

namespace kelvo::snippets {
namespace {

using testing::expand;
using testing::miss;
using testing::SentEvent;
using testing::SnippetHarness;
using TextMap = std::map<std::string, std::string>;

// '\b' is a delete key, '\n' a reset key; everything else is typed.
void press(platform::MemoryKeyMonitor& monitor, std::string_view keys) {
  // Typed characters are gathered into runs, and a run is flushed before a delete or reset key so
  // that the order is kept. "ad\ndr" becomes type("ad"), a reset, then type("dr").
  std::string text;
  auto flush = [&] {
    if (!text.empty()) monitor.type(text);
    text.clear();
  };
  for (char c : keys) {
    if (c == '\b' || c == '\n') {
      flush();
      monitor.press(c == '\b' ? platform::ClassifiedKey::erase()
                              : platform::ClassifiedKey::reset());
    } else {
      text += c;
    }
  }
  // Sends the run that follows the last delete or reset key; without it the end of most inputs
  // would be lost.
  flush();
}

// One row of the table: the state to set up, the keys to press and the exact list of events. The
// shortcodes are grouped by extension id, because that id decides between equal keys.
struct MatchCase {
  const char* name;
  TextMap snippets;
  std::map<std::string, TextMap> shortcodes;
  std::vector<std::string> triggers;
  std::string keys;
  std::vector<SentEvent> expected;
};

class MatchingTest : public ::testing::TestWithParam<MatchCase> {};

// The shortcodes go in before sync_snippets, because that call builds the index from both maps.
// Triggers and enabling come next, and keys are pressed last. The full list of events is compared,
// so an extra event fails a case just as a missing one does.
TEST_P(MatchingTest, EventsOfTypedKeys) {
  const MatchCase& c = GetParam();
  SnippetHarness h;
  std::vector<std::pair<std::string, std::string>> pairs(c.snippets.begin(), c.snippets.end());
  for (const auto& [extension, map] : c.shortcodes) {
    // Straight into the state: some cases need keys the command refuses.
    ASSERT_TRUE(h.state->shortcodes.with([&](auto& maps) { maps[extension] = map; }));
  }
  ASSERT_TRUE(h.expansion->sync_snippets(pairs));  // rebuilds the index with both
  ASSERT_TRUE(h.expansion->set_shortcode_triggers(c.triggers));
  ASSERT_TRUE(h.expansion->set_enabled(true));
  press(*h.monitor, c.keys);
  EXPECT_EQ(h.take_sent(), c.expected);
}

// 64 characters is what the buffer holds, so a keyword of 65 can never be complete in it.
const std::string k64(64, 'k');
const std::string k65(65, 'k');
// The 32 counts the name alone; with its two colons the text is 34 characters long.
const std::string name32 = ":" + std::string(32, 'n') + ":";
const std::string name33 = ":" + std::string(33, 'n') + ":";
const std::vector<std::string> kColon{":"};

// Typed letters are lower-cased but keywords are not, so "ADDR" finds "addr" while the keyword
// "Addr" is out of reach. Lengths count characters: "ñandú" is 5, though it takes 7 bytes. An
// event empties the buffer, so "aaa" expands "aa" once and "aaaa" twice. A miss needs a trigger, a
// name of 1 to 32 allowed characters, the trigger again, and at least one known key that starts
// with that trigger. This is why ":abc:" is silent when "addr" is the sole key.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchingTest,
    ::testing::Values(
        MatchCase{"UpperCaseTypedMatches", {{"addr", "A"}}, {}, kColon, "ADDR", {expand(4, "A")}},
        MatchCase{"UpperCaseKeywordNeverMatches", {{"Addr", "A"}}, {}, kColon, "Addr", {}},
        MatchCase{"NoWordBoundary", {{"addr", "A"}}, {}, kColon, "xaddr", {expand(4, "A")}},
        MatchCase{
            "KeywordWithSpace", {{"my addr", "A"}}, {}, kColon, "in my addr", {expand(7, "A")}},
        MatchCase{"LongestKeyWins",
                  {{"ddr", "short"}, {"addr", "long"}},
                  {},
                  kColon,
                  "addr",
                  {expand(4, "long")}},
        MatchCase{"ShorterKeyAlone",
                  {{"ddr", "short"}, {"addr", "long"}},
                  {},
                  kColon,
                  "ddr",
                  {expand(3, "short")}},
        MatchCase{"SnippetWinsOverShortcode",
                  {{":smile:", "snippet"}},
                  {{"ext", {{":smile:", "shortcode"}}}},
                  kColon,
                  ":smile:",
                  {expand(7, "snippet")}},
        MatchCase{"SmallerExtensionIdWins",
                  {},
                  {{"b.ext", {{":x:", "from b"}}}, {"a.ext", {{":x:", "from a"}}}},
                  kColon,
                  ":x:",
                  {expand(3, "from a")}},
        MatchCase{
            "DeleteRemovesLastCharacter", {{"addr", "A"}}, {}, kColon, "addx\br", {expand(4, "A")}},
        MatchCase{"DeleteOnEmptyBuffer", {{"addr", "A"}}, {}, kColon, "\b\baddr", {expand(4, "A")}},
        MatchCase{"ResetEmptiesBuffer", {{"addr", "A"}}, {}, kColon, "ad\ndr", {}},
        MatchCase{"BufferEmptiedAfterEvent", {{"aa", "A"}}, {}, kColon, "aaa", {expand(2, "A")}},
        MatchCase{"TwoExpansionsInARow",
                  {{"aa", "A"}},
                  {},
                  kColon,
                  "aaaa",
                  {expand(2, "A"), expand(2, "A")}},
        MatchCase{"ControlCharactersSkipped",
                  {{"addr", "A"}},
                  {},
                  kColon,
                  "ad\x01\x7f"
                  "dr",
                  {expand(4, "A")}},
        MatchCase{"LengthCountsCharacters",
                  {{"ñandú", "bird"}},
                  {},
                  kColon,
                  "ÑANDÚ",
                  {expand(5, "bird")}},
        MatchCase{"KeywordOf64Matches", {{k64, "A"}}, {}, kColon, "x" + k64, {expand(64, "A")}},
        MatchCase{"KeywordOf65NeverMatches", {{k65, "A"}}, {}, kColon, k65, {}},
        MatchCase{"EmptyKeywordIgnored", {{"", "A"}}, {}, kColon, "abc", {}},
        MatchCase{"ShortcodeMiss",
                  {},
                  {{"ext", {{":smile:", "S"}}}},
                  kColon,
                  "see :zzz:",
                  {miss(":zzz:")}},
        MatchCase{"ShortcodeHit",
                  {},
                  {{"ext", {{":smile:", "S"}}}},
                  kColon,
                  "see :smile:",
                  {expand(7, "S")}},
        MatchCase{"NoKeyWithTriggerNoMiss", {{"addr", "A"}}, {}, kColon, ":abc:", {}},
        MatchCase{"MissNameOf32", {}, {{"ext", {{":a:", "A"}}}}, kColon, name32, {miss(name32)}},
        MatchCase{"NoMissNameOf33", {}, {{"ext", {{":a:", "A"}}}}, kColon, name33, {}},
        MatchCase{"NoMissWithSpace", {}, {{"ext", {{":a:", "A"}}}}, kColon, ":a b:", {}},
        MatchCase{"NoMissWithDot", {}, {{"ext", {{":a:", "A"}}}}, kColon, ":a.b:", {}},
        MatchCase{"NoMissEmptyName", {}, {{"ext", {{":a:", "A"}}}}, kColon, "::", {}},
        MatchCase{"NoTriggersNoMiss", {}, {{"ext", {{":a:", "A"}}}}, {}, ":zzz:", {}},
        MatchCase{"OwnTrigger", {{";;hi;;", "H"}}, {}, {":", ";;"}, "x;;yo;;", {miss(";;yo;;")}},
        MatchCase{"OneEventPerKey",
                  {{";;hi;;", "H"}, {":a:", "A"}},
                  {},
                  {":", ";;"},
                  ":b:",
                  {miss(":b:")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypedBufferTest, KeepsTheLast64Characters) {
  // The index is empty, so nothing matches and no event clears the buffer while it fills.
  ExpansionIndex none;
  TypedBuffer buffer;
  const std::vector<std::string> triggers{":"};
  // 66 characters go in and the first two drop out, leaving 63 times "a" and the "B". The "B"
  // stays upper-case because on_char does not map case; that happens earlier, in dispatch_key.
  for (char c : std::string(65, 'a') + "B")
    buffer.on_char(static_cast<char32_t>(c), none, triggers);
  EXPECT_EQ(buffer.text(), std::string(63, 'a') + "B");
  // The first call removes the "B" and the second one "a", which leaves 62. Characters that
  // dropped off the front do not come back.
  buffer.erase_last();
  buffer.erase_last();
  EXPECT_EQ(buffer.text(), std::string(62, 'a'));
}

TEST(KeyDispatchTest, ModifiersAreIgnoredAndCaseMappingMayGiveTwo) {
  std::u32string chars;
  int resets = 0, deletes = 0;
  bool active = true;
  // The callbacks are given in the order active, character, reset, delete. The first is asked at
  // dispatch time, so changing the local variable takes effect on the next key.
  platform::KeyMonitorCallbacks callbacks{[&] { return active; }, [&](char32_t c) { chars += c; },
                                          [&] { ++resets; }, [&] { ++deletes; }};
  // Ctrl+A after "ad" types its character like a plain press.
  for (const char* text : {"a", "d", "a"})
    platform::dispatch_key(callbacks, {platform::ClassifiedKey::typed(text)});
  EXPECT_EQ(chars, U"ada");
  chars.clear();
  // One key can yield two characters: the lower-case form of U+0130 is "i" followed by the
  // combining dot U+0307, and both reach the character callback.
  platform::dispatch_key(callbacks, platform::ClassifiedKey::typed("\xC4\xB0"));  // U+0130
  EXPECT_EQ(chars, U"i\u0307");
  // Text that is not valid UTF-8 adds no character. It causes no reset either, as the two resets
  // counted at the end come from the inactive keys.
  platform::dispatch_key(callbacks, platform::ClassifiedKey::typed("\xFF"));  // not UTF-8
  EXPECT_EQ(chars, U"i\u0307");
  platform::dispatch_key(callbacks, platform::ClassifiedKey::erase());
  EXPECT_EQ(deletes, 1);
  // While inactive, a typed key and a delete key both call the reset callback instead of their
  // own. So resets reaches 2 and deletes stays at 1.
  active = false;
  platform::dispatch_key(callbacks, platform::ClassifiedKey::typed("x"));
  platform::dispatch_key(callbacks, platform::ClassifiedKey::erase());
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(deletes, 1);
}

TEST(InactiveMonitorTest, KeysOnlyResetWhileHiddenOffOrPasting) {
  // The three ways to make the monitor inactive. The ASSERT_TRUE in the second one leaves just its
  // lambda, so a failure there is reported but the loop goes on.
  for (auto make_inactive : std::vector<std::function<void(SnippetHarness&)>>{
           [](SnippetHarness& h) { h.state->launcher_visible = true; },
           [](SnippetHarness& h) { ASSERT_TRUE(h.expansion->set_enabled(false)); },
           [](SnippetHarness& h) { h.state->expansion_in_progress = true; }}) {
    SnippetHarness h;
    ASSERT_TRUE(h.expansion->sync_snippets({{"addr", "A"}}));
    ASSERT_TRUE(h.expansion->set_enabled(true));
    // Half of the keyword is typed before the switch and half after it. If the "x" in between were
    // merely ignored, the buffer would read "addr" and match. It must be emptied, which leaves
    // "dr" and no event.
    press(*h.monitor, "ad");
    make_inactive(h);
    press(*h.monitor, "x");
    // All three switches are put back whichever one was used, so the loop body needs no separate
    // undo step.
    h.state->launcher_visible = false;
    h.state->expansion_in_progress = false;
    ASSERT_TRUE(h.expansion->set_enabled(true));
    press(*h.monitor, "dr");
    EXPECT_TRUE(h.take_sent().empty());
    // A full keyword after the switch matches once, which shows that the monitor is active again
    // and that the silence was due to the reset.
    press(*h.monitor, "addr");
    EXPECT_EQ(h.take_sent().size(), 1u);
  }
}

TEST(ExpansionIndexTest, HundredThousandShortcodes) {
  std::map<std::string, TextMap> shortcodes;
  // Ten extensions with 10,000 keys each. The extension number is part of the key, so no two are
  // equal and the index really holds 100,000.
  for (int e = 0; e < 10; ++e)
    for (int i = 0; i < 10'000; ++i)
      shortcodes["ext" + std::to_string(e)]
                [":s" + std::to_string(e) + "_" + std::to_string(i) + ":"] = "text";
  ExpansionIndex index({}, shortcodes);
  // The search looks for a key at the end of the text, so "type " in front does not matter.
  auto hit = index.longest_suffix("type :s9_9999:");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, ":s9_9999:");
  // The numbers stop at 9999, so this key does not exist, although ":s9_1000" begins in the same
  // way. A partial match must not count as a hit.
  EXPECT_FALSE(index.longest_suffix("type :s9_10000:"));
  EXPECT_TRUE(index.has_key_starting_with(":s5"));
  EXPECT_FALSE(index.has_key_starting_with(";"));
}

}  // namespace
}  // namespace kelvo::snippets
