/*
 * Pins how a query places items in tiers and how the tiers order a list. A title is tried as an
 * exact match, then as a prefix, then fuzzily, and after it the subtitle and keywords; the first
 * hit sets the tier. The classify functions report that outcome for each item, while rank_ids
 * sorts by it and drops what did not match. A Classifier holds one query and serves many items,
 * and its matcher counts its calls, so a test can see when the costlier step was skipped.
 */
#include "kelvo/search/rank_input.h"

#include "kelvo/base/json.h"

#include "kelvo/search/text.h"

namespace kelvo::search {
namespace {

// The default subtitle is absent, which is not the same as an empty one: only the empty one adds a
// leading space to the secondary text.
RankInput input(std::string id, std::string title, std::optional<std::string> subtitle = {},
                std::vector<std::string> keywords = {}) {
  return {std::move(id), std::move(title), std::move(subtitle), std::move(keywords)};
}

// Gives the score the matcher itself assigns, as the yardstick for classify. The pattern must
// match the choice, since the result is taken with value().
std::int64_t fuzzy_score(std::string_view choice, std::string_view pattern) {
  FuzzyMatcher matcher;
  return matcher.fuzzy_match(choice, pattern).value();
}

TEST(Classify, TiersFromTheFirstRuleThatApplies) {
  struct Case {
    std::string_view query;
    RankInput item;
    bool pinned;
    Tier tier;
  };
  // A pinned item gets Pinned even if the query is blank or matches nothing. A query is not
  // trimmed: "terminal " with its trailing space misses "Terminal", though one made only of spaces
  // counts as blank. Fuzzy matching ignores case for "trml" but not for the accented letter, so a
  // small "ü" does not find "Ü", while the exact test, which lowers the title in full, does.
  const Case cases[] = {
      {"terminal", input("1", "Terminal"), false, Tier::ExactTitle},
      {"term", input("1", "Terminal"), false, Tier::TitlePrefix},
      {"trml", input("1", "Terminal"), false, Tier::FuzzyTitle},
      {"shell", input("1", "Terminal", "Command shell"), false, Tier::FuzzySecondary},
      {"console", input("1", "Terminal", std::nullopt, {"cli", "console"}), false,
       Tier::FuzzySecondary},
      {"zzz", input("1", "Terminal"), false, Tier::FrecencyOnly},
      {"zzz", input("1", "Terminal"), true, Tier::Pinned},
      {"", input("1", "Terminal"), true, Tier::Pinned},
      {"   ", input("1", "Terminal"), false, Tier::FrecencyOnly},
      {"terminal ", input("1", "Terminal"), false, Tier::FrecencyOnly},
      {"\xC3\xBC"
       "bs",
       input("1",
             "\xC3\x9C"
             "bersicht"),
       false, Tier::FrecencyOnly},
      {"\xC3\x9C"
       "bs",
       input("1",
             "\xC3\x9C"
             "bersicht"),
       false, Tier::FuzzyTitle},
      // Full lower-case mapping: an accented capital equals its small form here.
      {"\xC3\xBC"
       "bersicht",
       input("1",
             "\xC3\x9C"
             "bersicht"),
       false, Tier::ExactTitle},
      // An empty subtitle still counts: the secondary text is " kw".
      {"kw", input("1", "Terminal", "", {"kw"}), false, Tier::FuzzySecondary},
  };
  for (const Case& c : cases) {
    // The frecency goes in as 0.5 and must come out unchanged whatever the tier, and the key also
    // carries the lowered title for later sorting.
    const RankKey key =
        classify(c.query, c.item.title, c.item.subtitle, c.item.keywords, 0.5f, c.pinned);
    EXPECT_EQ(key.tier, ordinal(c.tier)) << c.query << " / " << c.item.title;
    EXPECT_EQ(key.frecency, 0.5f);
    EXPECT_EQ(key.title_lower, to_lower(c.item.title));
  }
}

TEST(Classify, FuzzyTiersCarryTheMatcherScoreAndOthersZero) {
  EXPECT_EQ(classify("trml", "Terminal", {}, {}, 0, false).score, fuzzy_score("Terminal", "trml"));
  const std::vector<std::string> keywords{"cli", "console"};
  // With no subtitle the secondary text is just the keywords joined by a space, so the expected
  // score is computed on "cli console".
  EXPECT_EQ(classify("console", "Terminal", {}, keywords, 0, false).score,
            fuzzy_score("cli console", "console"));
  // A prefix match scores 0, so items in that tier are told apart by title alone.
  EXPECT_EQ(classify("term", "Terminal", {}, {}, 0, false).score, 0);
  EXPECT_EQ(classify("x", "Terminal", {}, {}, 0, true).score, 0);
}

TEST(Classify, ExactAndPrefixMatchesNeverReachTheMatcher) {
  Classifier classifier("cal");
  const std::string_view titles[] = {"CAL", "Calendar", "cal", "Calculator"};
  for (std::string_view title : titles) {
    // Tier 2 is the prefix tier, so each of the four titles is settled by comparing text.
    EXPECT_LE(classifier.classify({title, std::nullopt, {}}, 0, false).tier, 2);
  }
  EXPECT_EQ(classifier.matcher().stats().calls, 0u);
  // "Local" contains "cal" but does not start with it, which makes it the first title to need the
  // matcher.
  classifier.classify({"Local", std::nullopt, {}}, 0, false);
  EXPECT_EQ(classifier.matcher().stats().calls, 1u);
}

TEST(Classify, TitleLowerUsesFinalSigma) {
  EXPECT_EQ(classify("x", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {}, {}, 0, false).title_lower,
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος with final ς
}

TEST(ClassifyMany, OneResultPerItemInInputOrder) {
  // Two items share the id "a" on purpose: results belong to positions, not ids, so neither is
  // merged away.
  const std::vector<RankInput> items{input("a", "Terminal"), input("b", "Notes"),
                                     input("a", "Term")};
  const auto results = classify_many("term", items);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].id, "a");
  EXPECT_EQ(results[0].tier, Tier::TitlePrefix);
  EXPECT_EQ(results[1].tier, Tier::FrecencyOnly);
  EXPECT_EQ(results[2].tier, Tier::ExactTitle);
  for (const auto& r : classify_many("  ", items)) EXPECT_EQ(r.tier, Tier::FrecencyOnly);
  EXPECT_TRUE(classify_many("x", {}).empty());
  // On the wire the tier is its number, 2 for a title prefix.
  EXPECT_EQ(kelvo::Json(results[0]), (kelvo::Json{{"id", "a"}, {"tier", 2}}));
}

TEST(RankIds, OrdersByTierScoreAndLowerCasedTitle) {
  struct Case {
    std::string_view query;
    std::vector<RankInput> items;
    std::vector<std::string> ids;
  };
  // In the last case "Tl list" starts with "tl" and leads through its prefix tier. "Textual" has a
  // t and a later l, so it matches fuzzily. "Something" has no l after its t and is found only
  // through "tools".
  const Case cases[] = {
      {"cal",
       {input("calendar", "Calendar"), input("calculator", "Calculator"), input("CAL", "CAL")},
       {"CAL", "calculator", "calendar"}},
      // Blank: every id in input order, nothing dropped.
      {"  ", {input("b", "B"), input("a", "A")}, {"b", "a"}},
      // Non-matching items are dropped; equal keys keep input order, duplicates too.
      {"notes", {input("x", "Notes"), input("y", "Weather"), input("x", "notes")}, {"x", "x"}},
      // Fuzzy title before fuzzy secondary; a better score first within a tier.
      {"tl",
       {input("s", "Something", "tools"), input("t2", "Textual"), input("t1", "Tl list")},
       {"t1", "t2", "s"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rank_ids(c.query, c.items), c.ids) << c.query;
}

TEST(RankInputJson, DecodesObjectsAndPositionalArrays) {
  using json = kelvo::Json;
  // Unknown keys are skipped, as "extra" shows.
  const auto full = rank_input_from_json(
      json::parse(R"({"id":"1","title":"T","subtitle":"S","keywords":["a","b"],"extra":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->subtitle, "S");
  EXPECT_EQ(full->keywords, (std::vector<std::string>{"a", "b"}));
  // A null subtitle reads as absent, and missing keywords give an empty list.
  const auto minimal =
      rank_input_from_json(json::parse(R"({"id":"1","title":"T","subtitle":null})"));
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->subtitle);
  EXPECT_TRUE(minimal->keywords.empty());
  // Positions are id, title, subtitle, keywords; the last two may be left out, as the shorter
  // array below shows.
  const auto positional = rank_input_from_json(json::parse(R"(["1","T",null,["k"]])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->keywords, std::vector<std::string>{"k"});
  EXPECT_TRUE(rank_input_from_json(json::parse(R"(["1","T"])")));

  // Null is refused for keywords, though it is accepted for the subtitle. Numbers are not turned
  // into strings, and an array must have two to four entries.
  const char* refused[] = {
      R"({"title":"T"})",
      R"({"id":"1"})",
      R"({"id":1,"title":"T"})",
      R"({"id":"1","title":"T","keywords":null})",
      R"({"id":"1","title":"T","keywords":[1]})",
      R"({"id":"1","title":"T","subtitle":3})",
      R"(["1"])",
      R"(["1","T",null,[],"x"])",
      R"("1")",
      R"({"id":null,"title":"T"})",
  };
  for (const char* text : refused) EXPECT_FALSE(rank_input_from_json(json::parse(text))) << text;
}

}  // namespace
}  // namespace kelvo::search
