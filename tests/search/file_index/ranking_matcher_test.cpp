/*
 * Checks the numbers behind the order of hits. A static rank multiplies factors for age, depth and
 * type, and a score weights that rank by the kind of match and then adds the learned boost. The
 * matcher is tested apart from this: it decides whether a needle is a subsequence of a name and
 * returns a whole-number score. Time is passed in or read from a manual clock, so no result
 * depends on when the tests run.
 */
#include <cmath>

#include "kelvo/base/clock.h"
#include "kelvo/file_index/matcher.h"
#include "ranking.h"

namespace kelvo::file_index {
namespace {

// Has to stay a constant that fits 32 bits, since the tables below initialise 32-bit times from it
// in braces, where narrowing a non-constant value would not compile.
constexpr std::uint64_t kRankingNow = 1'700'000'000;
constexpr std::uint32_t kRankingDay = 86'400;

TEST(StaticRank, FactorsMultiply) {
  struct Case {
    const char* label;
    std::uint32_t mtime;
    std::uint32_t depth;
    std::uint8_t type_class;
    const char* name;
    float expected;
  };
  // Each expected value is age factor * depth factor * type factor. A backup name replaces the
  // type factor with 0.3, so "old.bak" of class 2 gives 2.0 * 1.2 * 0.3 = 0.72, not a further cut
  // of 1.5. Exactly seven days already belongs to the 1.2 step that ten days is in. A time in the
  // future counts as age 0, where an unsigned subtraction would wrap to a huge age.
  const Case cases[] = {
      {"recent document", kRankingNow - 7200, 1, 0, "report.pdf", 2.0f * 1.2f * 1.5f},
      {"old deep other", kRankingNow - 400 * kRankingDay, 9, 6, "x", 0.5f * 0.8f * 0.8f},
      {"tilde backup", kRankingNow - 7200, 1, 0, "notes.txt~", 2.0f * 1.2f * 0.3f},
      {"bak backup", kRankingNow - 7200, 1, 2, "old.bak", 2.0f * 1.2f * 0.3f},
      {"upper BAK is no backup", kRankingNow - 7200, 1, 0, "old.BAK", 2.0f * 1.2f * 1.5f},
      {"bak in the middle", kRankingNow - 7200, 1, 0, "a.bak.txt", 2.0f * 1.2f * 1.5f},
      {"future time is age 0", static_cast<std::uint32_t>(kRankingNow + 5000), 0, 6, "f",
       2.0f * 1.2f * 0.8f},
      {"folder of ten days", kRankingNow - 10 * kRankingDay, 1, 5, "dir", 1.2f * 1.2f * 1.2f},
      {"exactly seven days", kRankingNow - 7 * kRankingDay, 2, 4, "a.zip", 1.2f * 1.1f * 1.0f},
      {"depth 4", kRankingNow - 100 * kRankingDay, 4, 1, "a.png", 0.75f * 1.0f * 1.5f},
      {"depth 7", kRankingNow - 40 * kRankingDay, 7, 3, "a.mp3", 1.0f * 0.9f * 1.5f},
      {"empty name", kRankingNow - 2 * kRankingDay, 3, 2, "", 1.5f * 1.1f * 1.5f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(static_rank(c.mtime, kRankingNow, c.depth, c.type_class, c.name), c.expected)
        << c.label;
  }
}

TEST(MatchScore, KindWeightsBoostAndClamps) {
  const std::uint32_t mtime = kRankingNow - 200 * kRankingDay;  // recency 0.75
  const float base = 0.75f * 1.2f * 1.5f;
  struct Case {
    MatchKind kind;
    float ratio;
    float boost;
    float expected;
  };
  // The base is 0.75 * 1.2 * 1.5 = 1.35. A fuzzy weight runs from 0.4 to 0.6 with the ratio held
  // between 0 and 1, so 0.5 gives 0.5 and 3.0 gives 0.6. Other kinds ignore the ratio, as the
  // Substring case shows. The boost is held between 0 and 0.5 and added after the weight, so a
  // weak match gains as much as an exact one.
  const Case cases[] = {
      {MatchKind::Exact, 0, 0, base},
      {MatchKind::Prefix, 0, 0, 0.9f * base},
      {MatchKind::WordStart, 0, 0, 0.8f * base},
      {MatchKind::Substring, 0.9f, 0, 0.7f * base},
      {MatchKind::Fuzzy, 0.5f, 0, 0.5f * base},
      {MatchKind::Fuzzy, 3.0f, 0, 0.6f * base},
      {MatchKind::Fuzzy, -1.0f, 0, 0.4f * base},
      {MatchKind::Exact, 0, 0.9f, base + 0.5f},
      {MatchKind::Exact, 0, -2.0f, base},
      {MatchKind::Exact, 0, 0.25f, base + 0.25f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(score(c.kind, c.ratio, mtime, kRankingNow, 1, 0, "a.txt", c.boost), c.expected,
                1e-5);
  }
  // An exact match without boost must equal the static rank to the last bit, hence EXPECT_EQ and
  // no tolerance.
  EXPECT_EQ(score(MatchKind::Exact, 0, mtime, kRankingNow, 1, 0, "a.txt", 0),
            static_rank(mtime, kRankingNow, 1, 0, "a.txt"));
}

TEST(NowSeconds, ClockBeforeEpochIsZero) {
  // The result is unsigned, so a negative time is held at 0 instead of wrapping to a date far
  // ahead. Parts of a second are cut off, not rounded: 999 ms do not reach the next second.
  ManualClock clock(Clock::Wall(std::chrono::seconds(-100)));
  EXPECT_EQ(now_seconds(clock), 0u);
  clock.set_wall(Clock::Wall(std::chrono::milliseconds(1'700'000'000'999)));
  EXPECT_EQ(now_seconds(clock), 1'700'000'000u);
}

TEST(Matcher, SubsequenceOrNone) {
  Matcher matcher;
  EXPECT_FALSE(matcher.fuzzy_match("rprt", "notes.txt"));
  // Both letters occur, but in the wrong order, and a subsequence has to keep the needle's order.
  EXPECT_FALSE(matcher.fuzzy_match("tr", "rt"));
  EXPECT_FALSE(matcher.fuzzy_match("abc", "ab"));
  EXPECT_TRUE(matcher.fuzzy_match("rprt", "report.txt"));
  EXPECT_TRUE(matcher.fuzzy_match("RPRT", "report.txt")) << "case is ignored";
  EXPECT_TRUE(matcher.fuzzy_match("cafe", "café.md")) << "accents fold to the base letter";
  EXPECT_TRUE(matcher.fuzzy_match("\xff", "a\xff")) << "stray bytes match themselves";
}

TEST(Matcher, ScoresOnTheFzfScale) {
  // A matched character gives 16, and the bonus of the first one counts double. The three exact
  // scores below are therefore 84, 32 and 34.
  Matcher matcher;
  // "abc" at the very start: first char 16 + 9*2 (after the implied "/"),
  // then two consecutive characters keeping the run's bonus of 9.
  EXPECT_EQ(matcher.fuzzy_match("abc", "abc"), 16 * 3 + 9 * 2 + 9 + 9);
  // After white space the plain boundary bonus.
  EXPECT_EQ(matcher.fuzzy_match("b", "a b"), 16 + 8 * 2);
  // After a "/" one point more.
  EXPECT_EQ(matcher.fuzzy_match("b", "a/b"), 16 + 9 * 2);
  // Consecutive letters beat scattered ones; a word start beats a mid-word hit.
  EXPECT_GT(*matcher.fuzzy_match("rep", "report"), *matcher.fuzzy_match("rep", "r_e_p"));
  // "port" is one unbroken run in both names, so the difference comes from the boundary after "-".
  EXPECT_GT(*matcher.fuzzy_match("port", "my-port"), *matcher.fuzzy_match("port", "myport"));
}

TEST(Matcher, LongInputStaysBounded) {
  Matcher matcher;
  // 65,535 bytes is also the longest name length that an index row records.
  const std::string haystack(65'535, 'a');
  const std::string needle(4000, 'a');
  const auto matched = matcher.fuzzy_match(needle, haystack);
  ASSERT_TRUE(matched);
  // By the scale above the sum would be 4,000 * 16 + 18 + 3,999 * 9 = 100,009, which is more than
  // 16 bits hold. It must stop at the maximum, since wrapping would rank a very good match low.
  EXPECT_EQ(*matched, 0xFFFF) << "a huge score saturates";
  EXPECT_FALSE(matcher.fuzzy_match(needle + "b", haystack));
}

}  // namespace
}  // namespace kelvo::file_index
