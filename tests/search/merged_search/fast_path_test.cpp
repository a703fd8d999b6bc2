// The pieces the keystroke fast path rests on: the matcher's score bound,
// the rule that lets a longer query start from a shorter one's matches, and
// the first rows picked by selection.

#include <gtest/gtest.h>

#include <random>

#include "kelvo/search/fuzzy_matcher.h"
#include "plain_matches.h"
#include "query_caches.h"
#include "search_fixture.h"

namespace kelvo::search_engine {
namespace {

using search::FuzzyMatcher;
using search::PreparedChoice;
using namespace testing_support;

// Joins up to max_chars pieces, possibly none; the limit counts pieces, not bytes. The small
// alphabet makes chance matches frequent. "\xff" and "\xc3" are invalid UTF-8 on their own and
// stay so when joined, since no piece begins with a continuation byte.
std::string random_text(std::mt19937& random, std::size_t max_chars) {
  static const std::vector<std::string> kPieces = {"a", "b", "A", "B",    "c",    " ",  "-", "/",
                                                   "1", "é", "É", "\xff", "\xc3", "翻", "x", "X"};
  std::string text;
  const std::size_t chars = random() % (max_chars + 1);
  for (std::size_t i = 0; i < chars; ++i) text += kPieces[random() % kPieces.size()];
  return text;
}

TEST(ScoreBound, IsNeverBelowTheScoreAndAbsentOnlyWithoutAMatch) {
  // The fixed seed makes a failure repeatable. Two matchers are used so that working out the bound
  // cannot influence the score it is compared with.
  std::mt19937 random(5);
  FuzzyMatcher bounds;
  FuzzyMatcher scores;
  for (int round = 0; round < 20'000; ++round) {
    const std::string choice = random_text(random, 20);
    const std::string pattern = random_text(random, 4);
    const PreparedChoice prepared(choice);
    const auto bound = bounds.score_bound(prepared, pattern);
    const auto score = scores.fuzzy_match(prepared, pattern);
    // The check runs one way only: a bound without a score is allowed and merely costs a wasted
    // look, whereas a missing or low bound could make a search skip a real match.
    if (score) {
      ASSERT_TRUE(bound) << choice << " / " << pattern;
      ASSERT_GE(*bound, *score) << choice << " / " << pattern;
    }
  }
  // Past the exact search's budget the score is the greedy alignment's.
  std::string sparse;
  for (int i = 0; i < 40'000; ++i) sparse += "ab";
  const PreparedChoice prepared(sparse);
  EXPECT_GE(*bounds.score_bound(prepared, "abab"), *scores.fuzzy_match(prepared, "abab"));
  // The text has no "c", so even the bound must report that nothing matches.
  EXPECT_EQ(bounds.score_bound(prepared, "abc"), std::nullopt);
}

TEST(Extends, HoldsOnlyWhereTheShorterQuerysCharactersBeginTheLongers) {
  struct Case {
    std::string longer, shorter;
    bool extends;
  };
  // A shared byte prefix is not enough: "\xc3" begins "é" as bytes, but the completed character is
  // a different one, so rows found for the lone byte cannot be reused. The rule also looks only at
  // the beginning, so "ba" does not extend "a" although it contains it. One literal is split in
  // two because "\xc3A" would be read as a single hex escape.
  const std::vector<Case> cases = {
      {"ab", "a", true},
      {"a", "a", true},
      {"a", "", true},
      {"a b", "a", true},
      {"ba", "a", false},
      {"A", "a", false},
      {"a", "ab", false},
      {"\xc3\xa9", "\xc3", false},  // the lone byte became "é"
      {"\xc3"
       "A",
       "\xc3", true},                       // it stays a lone byte
      {"\xe7\xbf\xbb", "\xe7\xbf", false},  // "翻" completed
      {"翻x", "翻", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extends(c.longer, c.shorter), c.extends) << c.longer << " / " << c.shorter;
  }
}

TEST(KeepFirstByFrecency, LeavesTheStableSortsFirstRows) {
  std::mt19937 random(9);
  for (int round = 0; round < 200; ++round) {
    ItemList items;
    FavoriteSet favorites;
    // Counts run from 0 to 59, so some rounds have fewer than the 20 rows asked for and some have
    // none.
    const std::size_t count = random() % 60;
    for (std::size_t i = 0; i < count; ++i) {
      // Few names and counts, so ties are common and the index order decides.
      items.push_back(command("cmd_" + std::to_string(i), std::string(1, 'a' + random() % 3), "ext",
                              random() % 3));
      if (random() % 4 == 0) favorites.insert(items.back().id());
    }
    for (const bool with_favourites : {false, true}) {
      std::vector<search::ItemRef> sorted(items.begin(), items.end());
      // Copied before the sort, so both lists start in index order, which is what settles ties.
      std::vector<search::ItemRef> kept = sorted;
      if (with_favourites) {
        search::sort_favourites_first(sorted, favorites, kNow);
      } else {
        search::sort_by_frecency(sorted, kNow);
      }
      keep_first_by_frecency(kept, with_favourites ? &favorites : nullptr, kNow, 20);
      ASSERT_EQ(kept.size(), std::min<std::size_t>(20, sorted.size()));
      for (std::size_t i = 0; i < kept.size(); ++i) {
        // Addresses are compared because names and counts repeat; an equal-looking item in the
        // wrong place would otherwise pass.
        ASSERT_EQ(&kept[i].get(), &sorted[i].get()) << "round " << round << ", row " << i;
      }
    }
  }
}

TEST(FirstByFrecency, LeavesTheFirstRowsOfTheAcceptedAndAsksOnlyOfThoseThatMayRank) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    ItemList items;
    const std::size_t count = random() % 80;
    std::vector<bool> accepted;
    for (std::size_t i = 0; i < count; ++i) {
      items.push_back(command("cmd_" + std::to_string(i), std::string(1, 'a' + random() % 3), "ext",
                              random() % 3));
      accepted.push_back(random() % 3 != 0);
    }
    // The expected rows come from filtering first and sorting everything that is left, the costly
    // way that FirstByFrecency has to agree with.
    std::vector<search::ItemRef> sorted;
    for (std::size_t i = 0; i < count; ++i) {
      if (accepted[i]) sorted.emplace_back(items[i]);
    }
    search::sort_by_frecency(sorted, kNow);

    FirstByFrecency first(items, kNow, 20);
    std::size_t asked = 0;
    for (std::uint32_t place = 0; place < count; ++place) {
      // Places are offered in index order, and acceptance is passed as a callback so that it need
      // not be worked out for an item that cannot reach the first 20. The counter records how
      // often it was asked; more calls than items would mean that some item was asked about twice.
      first.offer(place, [&] {
        ++asked;
        return accepted[place];
      });
    }
    const std::vector<search::ItemRef> kept = first.take();
    ASSERT_EQ(kept.size(), std::min<std::size_t>(20, sorted.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(&kept[i].get(), &sorted[i].get()) << "round " << round << ", row " << i;
    }
    ASSERT_LE(asked, count);
  }
}

// Short queries visit items by their bounds, and two-character ones take the
// index's consecutive score wherever no gapped alignment can beat it; a name
// too long for the exact search is scored by the greedy alignment instead,
// which may score less.
TEST(BestMatches, ShortQueriesScoreAsThePlainSearch) {
  std::mt19937 random(13);
  // Names of up to 12 pieces from the small alphabet give many equal scores. About a quarter of
  // the items draw a use count from 0 to 19 and the rest have 0, so frecency and index order both
  // get to decide rows.
  ItemList items;
  for (int i = 0; i < 700; ++i) {
    items.push_back(command("cmd_" + std::to_string(i), random_text(random, 12), "ext",
                            random() % 4 == 0 ? random() % 20 : 0));
  }
  // Its best alignments are at the end; the greedy ones span the name.
  items.push_back(command("cmd_long",
                          "a" + std::string(70'000, 'x') + "b" + std::string(70'000, 'x') + " abc",
                          "ext", 0));
  // Built only after the last item is added, because best_matches takes the list and its index
  // together and they have to describe the same items.
  const PreparedIndex prepared(items);
  const std::vector<std::string> patterns = {
      "ab",    "Ab",  "aB",  "ba",  "b ",   "xa",  "éa",   "Éb",  "翻a",    "aa",
      "\xff-", "1-",  "cX",  "bx",  "abc",  "aBc", "ab ",  "a-b", "xab",    "bab",
      "ééa",   "Abc", "cab", "a/b", "翻ab", "aaa", "abab", "c a", "\xff-a", "bxa"};
  for (const std::string& pattern : patterns) {
    FuzzyMatcher plain_matcher;
    std::vector<search::ScoredItem> plain;
    for (const SearchableItem& item : items) {
      // An item counts with the best score among its search names and is left out when none of
      // them matches.
      std::optional<std::int64_t> best;
      for (std::string_view name : search::search_names(item)) {
        const auto score = plain_matcher.fuzzy_match(name, pattern);
        if (score && (!best || *score > *best)) best = score;
      }
      if (best) plain.push_back({*best, search::frecency(item, kNow), item});
    }
    // Ordered by the full sort and only then cut to 20, the same limit that best_matches is given,
    // so ties at the cut are settled by the plain order.
    search::sort_score_frecency(plain);
    if (plain.size() > 20) plain.erase(plain.begin() + 20, plain.end());

    // A fresh matcher and a fresh QueryMatches for each pattern keep one query's state from
    // reaching the next.
    FuzzyMatcher matcher;
    QueryMatches next;
    const auto fast = best_matches(items, prepared, nullptr, pattern, kNow, 20, matcher, next);
    ASSERT_EQ(fast.size(), plain.size()) << pattern;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      // Row and score are both checked: a bound that is too low would drop or reorder rows, while
      // a wrong shortcut for two characters could keep the order and still change the score.
      EXPECT_EQ(fast[i].item.get().id(), plain[i].item.get().id()) << pattern << ", row " << i;
      EXPECT_EQ(fast[i].score, plain[i].score) << pattern << ", row " << i;
    }
  }
}

}  // namespace
}  // namespace kelvo::search_engine
