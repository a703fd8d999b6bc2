#include "kelvo/search/fuzzy_matcher.h"

#include <cctype>
#include <random>
#include <vector>

#include "kelvo/base/utf8.h"

namespace kelvo::search {
namespace {

using M = FuzzyMatcher;

std::optional<std::int64_t> match(std::string_view choice, std::string_view pattern) {
  FuzzyMatcher matcher;
  return matcher.fuzzy_match(choice, pattern);
}

TEST(FuzzyMatcher, ScoresOnTheConfiguredScale) {
  struct Case {
    std::string_view choice, pattern;
    std::int64_t score;
  };
  const Case cases[] = {
      // T (head, doubled, case mismatch), gap, r, m (consecutive), gap of 3, l
      {"Terminal", "trml", (16 + 2 * 8 - 2) - 3 + 16 + (16 + 4) - 5 + 16},
      {"b", "b", 16 + 2 * M::kHead},
      {"ab", "b", 16},
      {"a b", "b", 16 + 2 * M::kHead},
      {"a(b", "b", 16 + 2 * M::kHead},
      {"a|b", "b", 16 + 2 * M::kHead},
      {"a-b", "b", 16 + 2 * M::kBreak},
      {"a_b", "b", 16 + 2 * M::kBreak},
      {"a.b", "b", 16 + 2 * M::kBreak},
      {"aB", "B", 16 + 2 * M::kCamel},
      {"1B", "B", 16 + 2 * M::kCamel},
      {"\xC3\xA9"
       "B",
       "B", 16 + 2 * M::kCamel},
      {"AB", "B", 16},
      {"a1", "1", 16},
      {"ab", "ab", 16 + 2 * M::kHead + 16 + M::kConsecutive},
      {"a b", "ab", 16 + 2 * M::kHead + M::kGapStart + 16 + M::kHead},
      {"xyz", "", 0},
      {"", "", 0},
      // Gaps count characters, not bytes: é is one, and so is each stray byte.
      {"a\xC3\xA9"
       "b",
       "ab", 16 + 2 * M::kHead + M::kGapStart + 16},
      {"a\xA9\xA9"
       "b",
       "ab", 16 + 2 * M::kHead + M::kGapStart + M::kGapExtension + 16},
      // A stray byte before a letter counts as a character outside ASCII.
      {"\xC3"
       "A",
       "A", 16 + 2 * M::kCamel},
      {"\xC3"
       "a",
       "A", 16 - 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.choice, c.pattern), c.score) << c.choice << " / " << c.pattern;
  }
}

TEST(FuzzyMatcher, NoMatchWhenCharactersAreMissingOrOutOfOrder) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Terminal", "lt"},
      {"abc", "abcd"},
      {"", "a"},
      {"abc", "x"},
      {"a", "aa"},
      {"\xC3\xA9", "\xC3\xA9\xC3\xA9"},    // as many bytes as the choice, but more characters
      {"ab", std::string_view("b\0", 2)},  // NUL is never read past a short choice's end
  };
  for (const auto& [choice, pattern] : cases) EXPECT_FALSE(match(choice, pattern)) << pattern;
}

TEST(FuzzyMatcher, LengtheningAGapCostsExactlyTheGapExtension) {
  struct Case {
    std::string pattern, before, filler, after;
  };
  const Case cases[] = {
      {"ab", "a", "x", "b"},
      {"fb", "foo", "o", "bar"},
      {"sgc", "Settings", "s", "Controller"},
      {"ac", "a-b", "b", "c"},
  };
  for (const Case& c : cases) {
    for (int length = 1; length < 6; ++length) {
      std::string shorter = c.before, longer = c.before;
      for (int i = 0; i < length; ++i) shorter += c.filler;
      longer = shorter + c.filler;
      shorter += c.after;
      longer += c.after;
      const auto s = match(shorter, c.pattern);
      const auto l = match(longer, c.pattern);
      ASSERT_TRUE(s && l) << shorter;
      EXPECT_EQ(*l - *s, M::kGapExtension) << shorter << " -> " << longer;
    }
  }
}

TEST(FuzzyMatcher, FlippingTheCaseOfAnAlignedLetterCostsTheCaseMismatchPenalty) {
  struct Case {
    std::string_view choice;
    std::string pattern;
  };
  // Each pattern letter occurs once in its choice, so the alignment is fixed.
  const Case cases[] = {
      {"Terminal", "Trml"}, {"visual studio code", "vsc"}, {"GitHub Desktop", "GHD"},
      {"xaybzc", "abc"},    {"Calculator", "Calc"},
  };
  for (const Case& c : cases) {
    const auto base = match(c.choice, c.pattern);
    ASSERT_TRUE(base) << c.pattern;
    for (std::size_t i = 0; i < c.pattern.size(); ++i) {
      std::string flipped = c.pattern;
      flipped[i] = static_cast<char>(flipped[i] ^ 0x20);
      const auto f = match(c.choice, flipped);
      ASSERT_TRUE(f) << flipped;
      EXPECT_EQ(*f - *base, M::kCaseMismatch) << c.choice << " / " << flipped;
    }
  }
}

TEST(FuzzyMatcher, IgnoresTheCaseOfAsciiLettersOnly) {
  const std::pair<std::string_view, std::string_view> unmatched[] = {
      {"\xC3\x89"
       "clair",
       "\xC3\xA9"},  // É vs é
      {"\xC3\x9C"
       "bersicht",
       "\xC3\xBC"},                      // Ü vs ü
      {"\xCE\xA3\xCE\xB1", "\xCF\x83"},  // Σ vs σ
      {"STRASSE", "\xC3\x9F"},           // ß never matches SS
      {"\xC4\xB0stanbul", "i"},          // İ is not an ASCII letter
  };
  for (const auto& [choice, pattern] : unmatched) EXPECT_FALSE(match(choice, pattern)) << choice;
  EXPECT_TRUE(
      match("\xC3\x9C"
            "bersicht",
            "\xC3\x9C"
            "bs"));
  EXPECT_TRUE(match("ABC", "abc"));
}

TEST(FuzzyMatcher, InvalidBytesAndNulMatchOnlyThemselves) {
  using namespace std::string_view_literals;
  EXPECT_TRUE(
      match("a\xFF"
            "b",
            "\xFF"));
  EXPECT_FALSE(
      match("a\xFE"
            "b",
            "\xFF"));
  EXPECT_FALSE(match("\xC3\xA9", "\xC3"));  // a lead byte alone is not the character
  EXPECT_TRUE(match("a\0b"sv, "\0"sv));
  EXPECT_FALSE(match("ab", "\0"sv));
}

// Every alignment enumerated: the matcher must find the best one.
std::optional<std::int64_t> brute_force(const std::u32string& choice,
                                        const std::u32string& pattern) {
  auto eq = [](char32_t p, char32_t c) {
    auto letter = [](char32_t x) { return (x | 0x20) >= 'a' && (x | 0x20) <= 'z'; };
    return p == c || (letter(p) && letter(c) && (p | 0x20) == (c | 0x20));
  };
  auto bonus = [&](std::size_t j) -> std::int64_t {
    if (j == 0) return M::kHead;
    const char32_t prev = choice[j - 1];
    if (std::u32string_view(U" ()/[\\]{|}").find(prev) != std::u32string_view::npos)
      return M::kHead;
    if (prev < 0x80 && prev > 0x20 && !std::isalnum(static_cast<int>(prev)) && prev != 0x7F) {
      return M::kBreak;
    }
    const bool upper = choice[j] >= 'A' && choice[j] <= 'Z';
    if (upper && ((prev >= '0' && prev <= '9') || (prev >= 'a' && prev <= 'z') || prev >= 0x80)) {
      return M::kCamel;
    }
    return 0;
  };
  std::optional<std::int64_t> best;
  std::vector<std::size_t> at(pattern.size());
  auto recurse = [&](auto&& self, std::size_t i, std::size_t from, std::int64_t score) -> void {
    if (i == pattern.size()) {
      if (!best || score > *best) best = score;
      return;
    }
    for (std::size_t j = from; j < choice.size(); ++j) {
      if (!eq(pattern[i], choice[j])) continue;
      std::int64_t s = score + M::kMatch + (pattern[i] == choice[j] ? 0 : M::kCaseMismatch);
      if (i == 0) {
        s += M::kFirstCharMultiplier * bonus(j);
      } else {
        const std::size_t gap = j - at[i - 1] - 1;
        s += bonus(j) +
             (gap == 0 ? M::kConsecutive
                       : M::kGapStart + static_cast<std::int64_t>(gap - 1) * M::kGapExtension);
      }
      at[i] = j;
      self(self, i + 1, j + 1, s);
    }
  };
  recurse(recurse, 0, 0, 0);
  return best;
}

TEST(FuzzyMatcher, FindsTheBestAlignment) {
  const std::u32string alphabet = U"aAbB -_/1\u00e9";
  std::mt19937 random(7);
  FuzzyMatcher matcher;
  for (int round = 0; round < 3000; ++round) {
    std::u32string choice, pattern;
    const int n = 1 + static_cast<int>(random() % 10);
    const int m = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < n; ++i) choice += alphabet[random() % alphabet.size()];
    for (int i = 0; i < m; ++i) pattern += alphabet[random() % alphabet.size()];
    auto utf8 = [](const std::u32string& s) {
      std::string out;
      for (char32_t c : s) {
        if (c < 0x80)
          out += static_cast<char>(c);
        else
          out += "\xC3\xA9";
      }
      return out;
    };
    ASSERT_EQ(matcher.fuzzy_match(utf8(choice), utf8(pattern)), brute_force(choice, pattern))
        << utf8(choice) << " / " << utf8(pattern);
  }
}

std::string utf8_of(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) kelvo::utf8::append(out, c);
  return out;
}

// A choice is compared 16 bytes at a time up to 64 bytes and decoded past
// that: places on each side of those edges, before and after a character of
// two bytes, score as the enumeration does.
TEST(FuzzyMatcher, FindsTheBestAlignmentAcrossTheEdgesOfAShortChoice) {
  const std::u32string patterns[] = {U"b", U"B", U"xb", U"x\u00e9", U"\u00e9b", U"xxb", U"xBb"};
  FuzzyMatcher matcher;
  for (std::size_t count = 0; count <= 70; ++count) {
    for (const std::u32string& tail : {std::u32string(U"B"), std::u32string(U"\u00e9Bb")}) {
      const std::u32string choice = std::u32string(count, U'x') + tail;
      for (const std::u32string& pattern : patterns) {
        EXPECT_EQ(matcher.fuzzy_match(utf8_of(choice), utf8_of(pattern)),
                  brute_force(choice, pattern))
            << count << " / " << utf8_of(pattern);
      }
    }
  }
}

// Characters after the last match cost nothing, so padding a choice past 64
// bytes, into the decoding search, with a character no pattern holds leaves
// every answer as the short choice's bit search gives it. A fresh matcher
// answers the padded choice, so that a pattern taken for the one before it
// shows too.
TEST(FuzzyMatcher, ShortChoicesScoreAsTheDecodingSearchDoes) {
  using namespace std::string_view_literals;
  constexpr std::string_view kPieces[] = {"a",
                                          "A",
                                          "b",
                                          "B",
                                          "t",
                                          "T",
                                          " ",
                                          "-",
                                          "/",
                                          "(",
                                          "1",
                                          "\xC3\xA9",
                                          "\xC3\x89",
                                          "\xE7\xBF\xBB",
                                          "\xF0\x9F\x98\x80",
                                          "\xA9",
                                          "\xC3",
                                          "\0"sv};
  std::mt19937 random(29);
  auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  FuzzyMatcher matcher;
  for (int round = 0; round < 20'000; ++round) {
    // A narrow alphabet now and then, so that long patterns still match.
    const std::size_t alphabet = pick(2) == 0 ? 4 : std::size(kPieces);
    std::vector<std::string_view> pieces;
    const std::size_t size = pick(65);
    std::string choice;
    while (true) {
      const std::string_view piece = kPieces[pick(alphabet)];
      if (choice.size() + piece.size() > size) break;
      choice += piece;
      pieces.push_back(piece);
    }
    std::string pattern;
    if (pick(2) == 0 && !pieces.empty()) {
      // Some of the choice's pieces in order, a letter's case flipped now and then.
      for (const std::string_view piece : pieces) {
        if (pick(4) != 0) continue;
        std::string taken(piece);
        if (std::isalpha(static_cast<unsigned char>(taken[0])) && pick(3) == 0) taken[0] ^= 0x20;
        pattern += taken;
      }
    } else {
      for (std::size_t k = pick(9); k > 0; --k) pattern += kPieces[pick(alphabet)];
    }
    const std::string padded = choice + std::string(65, '~');
    ASSERT_EQ(matcher.fuzzy_match(choice, pattern), FuzzyMatcher().fuzzy_match(padded, pattern))
        << choice << " / " << pattern;
  }
}

// One matcher serves a search's many choices and keeps what it worked out
// for the pattern; a pattern of the same length that differs in one byte,
// anywhere, is worked out anew.
TEST(FuzzyMatcher, APatternDifferingInOneByteIsNotTakenForThePreviousOne) {
  const std::string choice = "abcdefghijklmnopqrs";
  FuzzyMatcher matcher;
  for (std::size_t length = 1; length <= choice.size(); ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = choice.substr(0, length);
      changed[at] = 'z';
      EXPECT_TRUE(matcher.fuzzy_match(choice, choice.substr(0, length)));
      EXPECT_FALSE(matcher.fuzzy_match(choice, changed)) << changed;
    }
  }
}

TEST(FuzzyMatcher, CostStaysBoundedForHugeInput) {
  FuzzyMatcher matcher;
  const std::string name(10'000, 'a');
  const std::string query(10'000, 'a');
  EXPECT_TRUE(matcher.fuzzy_match(name, query));
  std::string sparse;
  for (int i = 0; i < 5'000; ++i) sparse += "ab";
  EXPECT_TRUE(matcher.fuzzy_match(sparse, std::string(2'000, 'a')));
  EXPECT_FALSE(matcher.fuzzy_match(sparse, std::string(5'001, 'a')));
  EXPECT_LE(matcher.stats().cells, 3 * FuzzyMatcher::kMaxCells);
  EXPECT_EQ(matcher.stats().greedy_fallbacks, 1u);  // the sparse case: 2,000 x ~6,000 pairs
  EXPECT_EQ(matcher.stats().calls, 3u);
}

TEST(FuzzyMatcher, GreedyFallbackScoresARealAlignment) {
  FuzzyMatcher matcher;
  // The middle letter could sit anywhere in a 200,000-character run, far past
  // the exact search's budget; every placement costs the same gaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  const std::string choice = "a" + std::string(200'000, 'b') + "c";
#pragma GCC diagnostic pop
  const auto score = matcher.fuzzy_match(choice, "abc");
  ASSERT_TRUE(score);
  EXPECT_EQ(matcher.stats().greedy_fallbacks, 1u);
  EXPECT_EQ(*score, (16 + 2 * M::kHead) + (16 + M::kGapStart + (199'999 - 1) * M::kGapExtension) +
                        (16 + M::kConsecutive));
}

}  // namespace
}  // namespace kelvo::search
