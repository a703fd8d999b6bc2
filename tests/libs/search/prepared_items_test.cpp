/*
 * Checks that searching prepared data gives the same answers as working on the raw text. Seeded
 * random strings feed both forms side by side: single choices go through the fuzzy matcher, whole
 * lists through ranking and classification. Rankings are also held to a short reference built from
 * classify and a stable sort. Further tests require the precomputed one-character and pair scores
 * to be exact in some cases and to bound the matcher's score in the rest. Hand-made lists cover
 * wide gaps and moved objects.
 */
#include "prepared_items.h"

#include <algorithm>
#include <random>

#include "kelvo/search/fuzzy_matcher.h"
#include "kelvo/search/text.h"

namespace kelvo::search {
namespace {

// Pieces that exercise every text rule: both cases of ASCII letters, bonus
// separators, non-ASCII letters with and without case, a capital sigma, stray
// bytes (a lone continuation byte, a lone lead byte) and NUL.
constexpr std::string_view kPieces[] = {"a",
                                        "A",
                                        "b",
                                        "B",
                                        "c",
                                        "C",
                                        "t",
                                        "T",
                                        " ",
                                        "-",
                                        "/",
                                        "(",
                                        ".",
                                        "1",
                                        "x",
                                        "\xC3\xA9",
                                        "\xC3\x89",
                                        "\xCE\xA3",
                                        "\xE7\xBF\xBB",
                                        "\xA9",
                                        "\xC3",
                                        std::string_view("\0", 1)};

// Texts, items and numbers draw from one generator, so the order of calls matters: an extra draw
// changes the data that follows it in the test.
class RandomTexts {
 public:
  explicit RandomTexts(unsigned seed) : rng_(seed) {}

  // Joins 0 to max_pieces pieces. The limit counts neither bytes nor characters: one piece can
  // take three bytes, and the lone C3 followed by the lone A9 joins into a valid letter.
  std::string text(std::size_t max_pieces) {
    std::string out;
    const std::size_t pieces = pick(max_pieces + 1);
    // A narrow alphabet now and then, so that long patterns still match.
    const std::size_t alphabet = pick(2) == 0 ? 4 : std::size(kPieces);
    for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(alphabet)];
    return out;
  }

  RankInput item(std::size_t index) {
    RankInput item{std::to_string(index), text(12), std::nullopt, {}};
    if (pick(3) == 0) item.subtitle = text(6);
    for (std::size_t k = pick(3); k > 0; --k) item.keywords.push_back(text(4));
    return item;
  }

  // Returns 0 to bound - 1. The bound must be at least 1, because 0 - 1 wraps to the largest
  // size_t. The standard fixes the output of mt19937 but not how the distribution uses it, so one
  // seed can give other texts with another standard library.
  std::size_t pick(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng_);
  }

 private:
  std::mt19937 rng_;
};

// The id ranking written straight from its definition: classify each item,
// drop tier 6, stable sort by tier, score descending, lower-cased title.
std::vector<std::string> reference_rank_ids(std::string_view query,
                                            const std::vector<RankInput>& items) {
  std::vector<std::string> ids;
  // A blank query ranks nothing: the ids come back in input order and none is dropped.
  if (trim(query).empty()) {
    for (const RankInput& item : items) ids.push_back(item.id);
    return ids;
  }
  struct Entry {
    RankKey key;
    std::string id;
  };
  std::vector<Entry> kept;
  for (const RankInput& item : items) {
    RankKey key = classify(query, item.title, item.subtitle, item.keywords, 0, false);
    if (key.tier != ordinal(Tier::FrecencyOnly)) kept.push_back({std::move(key), item.id});
  }
  // Items equal in tier, score and title keep their input order, so the sort has to be stable; the
  // copied item in the list test depends on it.
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
    if (a.key.tier != b.key.tier) return a.key.tier < b.key.tier;
    if (a.key.score != b.key.score) return a.key.score > b.key.score;
    return a.key.title_lower < b.key.title_lower;
  });
  for (const Entry& e : kept) ids.push_back(e.id);
  return ids;
}

TEST(PreparedChoice, ScoresAsTheTextDoes) {
  RandomTexts random(11);
  // Each matcher serves all rounds, so state left over from an earlier match would show up as a
  // difference too.
  FuzzyMatcher on_text;
  FuzzyMatcher on_prepared;
  for (int round = 0; round < 20'000; ++round) {
    const std::string choice = random.text(24);
    const std::string pattern = random.text(5);
    const PreparedChoice prepared(choice);
    const auto expected = on_text.fuzzy_match(choice, pattern);
    ASSERT_EQ(on_prepared.fuzzy_match(prepared, pattern), expected) << choice << " / " << pattern;
    ASSERT_EQ(on_text.is_match(choice, pattern), expected.has_value())
        << choice << " / " << pattern;
    ASSERT_EQ(on_prepared.is_match(prepared, pattern), expected.has_value())
        << choice << " / " << pattern;
  }
}

// The bound the best-few searches prune with: never below the score, and
// none only when the pattern cannot match.
TEST(PreparedChoice, ScoreBoundIsNeverBelowTheScore) {
  RandomTexts random(53);
  FuzzyMatcher matcher;
  for (int round = 0; round < 20'000; ++round) {
    const std::string choice = random.text(24);
    const std::string pattern = random.text(1 + round % 4);
    const PreparedChoice prepared(choice);
    const auto score = matcher.fuzzy_match(prepared, pattern);
    const auto bound = matcher.score_bound(prepared, pattern);
    // Without a match there is no score to compare, and a bound may exist even so. A bound below a
    // real score would let a pruning search drop a choice that belongs in its result.
    if (!score) continue;
    ASSERT_TRUE(bound) << choice << " / " << pattern;
    ASSERT_GE(*bound, *score) << choice << " / " << pattern;
  }
}

// What an index of choices reads instead of matching: each one-character
// pattern's score exactly, a bound from the characters' scores that no
// longer pattern's score exceeds, and the count of each character, which no
// matching pattern exceeds.
TEST(PreparedChoice, OneCharacterScoresAnswerAndBoundTheMatcher) {
  RandomTexts random(71);
  FuzzyMatcher matcher;
  for (int round = 0; round < 20'000; ++round) {
    const std::string choice = random.text(24);
    const PreparedChoice prepared(choice);
    const auto scores = prepared.one_char_scores();
    // Looks up by folded character, so both cases share an entry; the pattern's capital flag then
    // selects which of its scores applies.
    auto scores_of = [&](const PatternChar& c) {
      return std::find_if(scores.begin(), scores.end(),
                          [&](const auto& entry) { return entry.folded == c.folded; });
    };
    const std::string one = random.text(1);
    const auto chars = FuzzyMatcher::pattern_chars(one);
    if (chars.size() == 1) {
      const auto score = matcher.fuzzy_match(prepared, one);
      const auto found = scores_of(chars[0]);
      // An entry must exist exactly when the matcher matches, so a spare entry fails as surely as
      // a missing one.
      ASSERT_EQ(found != scores.end(), score.has_value()) << choice << " / " << one;
      if (score) {
        ASSERT_EQ(chars[0].as_capital ? found->as_capital : found->as_folded, *score)
            << choice << " / " << one;
      }
    }
    const std::string pattern = random.text(2 + round % 3);
    const auto score = matcher.fuzzy_match(prepared, pattern);
    if (!score) continue;
    // Sums the most the pattern could earn: the first character's score, then each further
    // character's later score plus kConsecutive, as if it directly followed the one before. For
    // "ab" that is a's score, b's later score and one kConsecutive.
    std::int64_t bound = 0;
    const auto pattern_chars = FuzzyMatcher::pattern_chars(pattern);
    for (std::size_t i = 0; i < pattern_chars.size(); ++i) {
      const auto found = scores_of(pattern_chars[i]);
      ASSERT_NE(found, scores.end()) << choice << " / " << pattern;
      // Counts the character in the pattern whatever its case. In "aAb" the count for a is 2, so a
      // matching choice must hold at least two.
      const auto in_pattern =
          std::count_if(pattern_chars.begin(), pattern_chars.end(),
                        [&](const PatternChar& c) { return c.folded == pattern_chars[i].folded; });
      ASSERT_LE(static_cast<std::uint32_t>(in_pattern), found->occurrences)
          << choice << " / " << pattern;
      const bool capital = pattern_chars[i].as_capital;
      bound += i == 0 ? (capital ? found->as_capital : found->as_folded)
                      : (capital ? found->later_as_capital : found->later_as_folded) +
                            FuzzyMatcher::kConsecutive;
    }
    ASSERT_GE(bound, *score) << choice << " / " << pattern;
  }
}

// What an index reads for two-character patterns: the best consecutive
// alignment's score exactly (a two-character text has no other), never above
// the score, and with the gapped bound from the one-character scores, never
// below it.
TEST(PreparedChoice, PairScoresAnswerConsecutiveAlignmentsAndBoundTheRest) {
  RandomTexts random(97);
  FuzzyMatcher matcher;
  using Pair = PreparedChoice::PairScores;
  for (int round = 0; round < 20'000; ++round) {
    // Even rounds allow at most two pieces, so the exact case for two-character choices comes up
    // often; odd rounds leave room for gaps.
    const std::string choice = random.text(round % 2 == 0 ? 2 : 24);
    const std::string pattern = random.text(2);
    const auto chars = FuzzyMatcher::pattern_chars(pattern);
    if (chars.size() != 2) continue;
    const PreparedChoice prepared(choice);
    const auto pairs = prepared.pair_scores();
    const auto ones = prepared.one_char_scores();
    std::optional<std::int64_t> pair_score;
    for (const Pair& p : pairs) {
      if (p.first != chars[0].folded || p.second != chars[1].folded) continue;
      const std::int64_t at = p.score[Pair::case_index(chars[0].as_capital, chars[1].as_capital)];
      // A pair can have several entries, and the best one counts. Seeding the maximum with the
      // first score keeps a negative score from losing to an invented zero.
      pair_score = std::max(pair_score.value_or(at), at);
    }
    const auto score = matcher.fuzzy_match(prepared, pattern);
    // An adjacent pair is itself a valid alignment, so the matcher must find a match at least as
    // good.
    if (pair_score) {
      ASSERT_TRUE(score) << choice << " / " << pattern;
      ASSERT_GE(*score, *pair_score) << choice << " / " << pattern;
    }
    if (FuzzyMatcher::pattern_chars(choice).size() == 2 && score) {
      ASSERT_EQ(score, pair_score) << choice << " / " << pattern;
    }
    if (!score) continue;
    auto one = [&](const PatternChar& c) {
      return std::find_if(ones.begin(), ones.end(),
                          [&](const auto& entry) { return entry.folded == c.folded; });
    };
    const auto a = one(chars[0]);
    const auto b = one(chars[1]);
    ASSERT_TRUE(a != ones.end() && b != ones.end()) << choice << " / " << pattern;
    // The most a match with a gap may earn: the first character, the second in a later place, and
    // kGapStart once, however long the gap is.
    const std::int64_t gapped = (chars[0].as_capital ? a->as_capital : a->as_folded) +
                                (chars[1].as_capital ? b->later_as_capital : b->later_as_folded) +
                                FuzzyMatcher::kGapStart;
    // A match is either adjacent or gapped, so the larger value limits the score. Without an
    // adjacent pair, value_or falls back to the gapped value.
    ASSERT_LE(*score, std::max(gapped, pair_score.value_or(gapped))) << choice << " / " << pattern;
  }
}

TEST(PreparedChoice, LongChoicesKeepTheTextsBoundedSearch) {
  // Past the exact search's budget both forms take the same bounded path.
  std::string sparse;
  for (int i = 0; i < 40'000; ++i) sparse += "ab";
  const PreparedChoice prepared(sparse);
  for (const std::string& pattern :
       {std::string("ab"), std::string(5, 'a'), std::string(3'000, 'b')}) {
    // Fresh matchers for each pattern, so the statistics below cover a single call.
    FuzzyMatcher on_text;
    FuzzyMatcher on_prepared;
    EXPECT_EQ(on_prepared.fuzzy_match(prepared, pattern), on_text.fuzzy_match(sparse, pattern));
    // Equal scores could come from different searches; equal fallback counts show that both forms
    // went the same way.
    EXPECT_EQ(on_prepared.stats().greedy_fallbacks, on_text.stats().greedy_fallbacks);
  }
}

TEST(PreparedItems, AnswerAsTheDefinitionAndTheUnpreparedForms) {
  RandomTexts random(23);
  for (int corpus = 0; corpus < 150; ++corpus) {
    std::vector<RankInput> items;
    const std::size_t count = random.pick(40);
    for (std::size_t i = 0; i < count; ++i) items.push_back(random.item(i));
    // Repeated and case-variant titles test the tie-breaks.
    if (count > 2) {
      // The copy ties with the original on every sort key, so it must rank after it. The next
      // addition repeats the second title in lower case, without subtitle or keywords.
      items.push_back(items[0]);
      items.back().id = "copy";
      items.push_back({"upper", to_lower(items[1].title), std::nullopt, {}});
    }
    const PreparedItems prepared(items);
    std::vector<std::string> queries{"", "  "};
    for (int q = 0; q < 12; ++q) queries.push_back(random.text(4));
    for (const RankInput& item : items) {
      // About a quarter of the items lend a title prefix as a query, which makes close matches
      // likely. The cut counts bytes, so it can split a letter and leave a broken sequence.
      if (random.pick(4) == 0)
        queries.push_back(item.title.substr(0, random.pick(item.title.size() + 1)));
    }
    for (const std::string& query : queries) {
      const auto expected_ids = reference_rank_ids(query, items);
      // Both rankings are held to the reference and not just to each other, so an ordering error
      // common to the two would still show.
      ASSERT_EQ(rank_ids(query, items), expected_ids) << corpus << " / " << query;
      ASSERT_EQ(rank_ids(query, prepared), expected_ids) << corpus << " / " << query;
      const auto tiers = classify_many(query, items);
      const auto prepared_tiers = classify_many(query, prepared);
      // classify_many answers for every item in input order, including those the ranking drops.
      // The sizes are asserted first because the loop indexes all three lists.
      ASSERT_EQ(tiers.size(), items.size());
      ASSERT_EQ(prepared_tiers.size(), items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        const auto expected =
            classify(query, items[i].title, items[i].subtitle, items[i].keywords, 0, false).tier;
        ASSERT_EQ(ordinal(tiers[i].tier), expected)
            << corpus << " / " << query << " / " << items[i].title;
        ASSERT_EQ(ordinal(prepared_tiers[i].tier), expected) << corpus << " / " << query;
        ASSERT_EQ(prepared_tiers[i].id, items[i].id);
      }
    }
  }
}

TEST(PreparedItems, WideScoreSpreadsKeepTheOrder) {
  // Gaps thousands of characters long spread the scores past what the
  // grouping by score covers.
  const std::string gap(6'000, 'x');
  const std::vector<RankInput> items{{"far", "a" + gap + "b", std::nullopt, {}},
                                     {"near", "xaxb", std::nullopt, {}},
                                     {"middle", "a" + gap.substr(0, 3'000) + "b", std::nullopt, {}},
                                     {"near again", "XAXB", std::nullopt, {}},
                                     {"close", "xab", std::nullopt, {}}};
  const PreparedItems prepared(items);
  const auto expected = reference_rank_ids("ab", items);
  // All five titles must match; with one dropped, the list would no longer cover the full spread.
  ASSERT_EQ(expected.size(), items.size());
  EXPECT_EQ(rank_ids("ab", prepared), expected);
  EXPECT_EQ(rank_ids("ab", items), expected);
}

TEST(PreparedItems, SurviveAMove) {
  const std::vector<RankInput> items{{"1", "Calendar", std::nullopt, {}},
                                     {"2", "Calculator", std::nullopt, {}},
                                     {"3", "CAL", std::nullopt, {}},
                                     {"4", "Terminal", "Command shell", {"cli"}}};
  PreparedItems original(items);
  // Whatever the object holds that refers to its own storage must still work after the move, so
  // the queries go to the new object.
  PreparedItems moved(std::move(original));
  // The exact title CAL leads. Calculator precedes Calendar against the input order, as "calc"
  // sorts before "cale". Terminal comes last, matching through its subtitle, where c, a and l
  // occur in that order in "Command shell".
  EXPECT_EQ(rank_ids("cal", moved), (std::vector<std::string>{"3", "2", "1", "4"}));
  EXPECT_EQ(rank_ids("shell", moved), (std::vector<std::string>{"4"}));
}

}  // namespace
}  // namespace kelvo::search
