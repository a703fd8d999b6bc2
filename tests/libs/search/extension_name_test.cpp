/*
 * Checks how typed text is matched to extension names. Matching rests on normalize, which reduces
 * names and queries to lower-case words with single spaces between them. name_matches then accepts
 * word starts and near typos, and is compared on random text with a slow reference; NormalNames
 * and NameQuery must give the same answers from prepared forms. The later tests cover what is
 * built on names: finding exact scopes, splitting a leading name off a query, and hinting at one
 * extension.
 */
#include "kelvo/search/extension_name.h"

#include <random>

namespace kelvo::search {
namespace {

TEST(Normalize, KeepsLettersAndDigitsLowerCased) {
  // A run of other characters becomes one space, and none remains at either end. The last literal
  // is split because a hex escape would take the "b" as one more digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Hello,  World!! 2 ", "hello world 2"},
      {"Rock-n-Roll", "rock n roll"},
      {"---", ""},
      {"", ""},
      {"Caf\xC3\x89 \xE2\x85\xA0", "caf\xC3\xA9 \xE2\x85\xB0"},  // É and Ⅰ (a letter number)
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // İ maps to two characters
      {"a\xFF"
       "b",
       "a b"},  // an invalid byte separates
  };
  for (const auto& [text, normal] : cases) EXPECT_EQ(normalize(text), normal) << text;
}

TEST(NameMatches, WordStartsAndNearTypos) {
  struct Case {
    std::string_view name, query;
    bool matches;
  };
  // "oo" fails because it starts no word, "g" because it is a single character. "ntoes" swaps two
  // neighbours, which counts as one typo. Eight letters allow two typos, so "calxndxr" matches and
  // "cxlxndxr", with three, does not.
  const Case cases[] = {
      {"Google Drive", "dr", true},
      {"Google Drive", "oo", false},
      {"Google Drive", "g", false},
      {"Google Drive", "google d", true},
      {"Google Drive", "goo dr", false},
      {"Coffee", "cofee", true},
      {"Coffee", "cofe", true},
      {"Coffee", "xoffee", false},
      {"Coffee", "cfe", false},
      {"Notes", "ntoes", true},
      {"Calendar Events", "calender", true},
      {"Calendar Events", "calxndxr", true},
      {"Calendar", "cxlxndxr", false},
      {"Coffee", "COFFEE!", true},
      {"Coffee", "", false},
      {"", "coffee", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_matches(c.name, c.query), c.matches) << c.name << " / " << c.query;
    // The same answer from the names normalised ahead; an id without a name matches nothing.
    const NormalNames normal(ExtensionNameMap{{"ext", std::string(c.name)}});
    const NameQuery query(c.query);
    EXPECT_EQ(normal.matches("ext", query), c.matches) << c.name << " / " << c.query;
    EXPECT_FALSE(normal.matches("other", query)) << c.query;
  }
}

// The rules as written, with the full distance table, on ASCII normal forms.
bool reference_name_matches(std::string_view display_name, std::string_view query) {
  // Lengths below count bytes, which equal characters only while the texts are ASCII.
  const std::string q = normalize(query), n = normalize(display_name);
  if (q.size() < 2) return false;
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < n.size(); ++i) {
    if (n[i - 1] == ' ') starts.push_back(i);
  }
  // The compared text runs on past the word, so "google d" matches "Google Drive" across the
  // space.
  for (std::size_t s : starts) {
    if (std::string_view(n).substr(s).starts_with(q)) return true;
  }
  if (q.size() < 4) return false;
  // Queries of 4 to 7 characters may have one typo, longer ones two.
  const int g = q.size() < 8 ? 1 : 2;
  // d[i][j] is the least number of edits between the first i characters of a and the first j of b,
  // where inserting, deleting, replacing and swapping neighbours each cost one.
  auto osa = [](std::string_view a, std::string_view b) {
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        d[i][j] =
            std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
        // A swap continues from the cell before both letters. For "ntoes" and "notes", d[3][3]
        // becomes d[1][1] + 1 = 1, where two replacements would cost 2.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  for (std::size_t s : starts) {
    const std::string_view w = std::string_view(n).substr(s);
    // A typo may not touch the first letter, which is why "xoffee" misses "Coffee".
    if (w.empty() || w[0] != q[0]) continue;
    // A start of the name whose length differs from the query's by more than g needs more than g
    // edits, so other lengths need no try. "cofe" tries 3 to 5 letters, and "cof" is already one
    // edit away.
    for (int m = static_cast<int>(q.size()) - g; m <= static_cast<int>(q.size()) + g; ++m) {
      if (m >= 1 && m <= static_cast<int>(w.size()) && osa(q, w.substr(0, m)) <= g) return true;
    }
  }
  return false;
}

// Up to `max` - 1 characters of three letters and spaces, which make many
// word starts and near typos.
std::string few_letter_text(std::mt19937& random, int max) {
  const std::string_view alphabet = "abcab ";
  // "a" and "b" are listed twice, so they come up twice as often as "c" or a space.
  std::string text;
  for (int i = 0, n = static_cast<int>(random() % max); i < n; ++i) {
    text += alphabet[random() % alphabet.size()];
  }
  return text;
}

TEST(NameMatches, AgreesWithTheFullDistanceTable) {
  // The fixed seed makes a failing pair come up again on the next run.
  std::mt19937 random(3);
  auto text = [&](int max) { return few_letter_text(random, max); };
  for (int round = 0; round < 20'000; ++round) {
    // Queries reach 11 characters, which covers both sides of the limits at 2, 4 and 8.
    const std::string name = text(16), query = text(12);
    ASSERT_EQ(name_matches(name, query), reference_name_matches(name, query))
        << name << " / " << query;
  }
}

// A query that narrows a shorter one matches no name the shorter misses;
// across the lengths where the test changes ("bxr" takes word starts alone,
// "bxrd" a typo too, and only the latter matches "bard") it narrows none.
TEST(NameQuery, NarrowsOnlyQueriesThatMatchEveryNameItMatches) {
  EXPECT_FALSE(NameQuery("bxrd").narrows(NameQuery("bxr")));
  EXPECT_TRUE(NameQuery("bxrd x").narrows(NameQuery("bxrd")));
  EXPECT_FALSE(NameQuery("bard").narrows(NameQuery("barn")));
  // "b" is too short to match any name, while "ba" can match some, so it is no narrowing.
  EXPECT_FALSE(NameQuery("ba").narrows(NameQuery("b")));
  std::mt19937 random(5);
  auto text = [&](int max) { return few_letter_text(random, max); };
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back(text(16));
  std::size_t narrowing = 0;
  for (int round = 0; round < 2'000; ++round) {
    const std::string longer = text(12);
    const NameQuery longer_query(longer);
    // Each proper prefix, the empty one included, stands for the query as it was while being
    // typed.
    for (std::size_t end = 0; end < longer.size(); ++end) {
      const std::string shorter = longer.substr(0, end);
      const NameQuery shorter_query(shorter);
      if (!longer_query.narrows(shorter_query)) continue;
      ++narrowing;
      for (const std::string& name : names) {
        ASSERT_TRUE(!longer_query.matches(name) || shorter_query.matches(name))
            << name << " / " << longer << " / " << shorter;
      }
    }
  }
  // Without this, a narrows that always refused would pass, since the loop would check nothing.
  EXPECT_GT(narrowing, 1'000u);
}

// "Coffee" also begins "Coffee Tools", so that one word can mean either extension.
const ExtensionNameMap kNames{{"coffee", "Coffee"}, {"tools", "Coffee Tools"}, {"notes", "Notes"}};

TEST(ExactScopeIds, ComparesNormalForms) {
  EXPECT_EQ(exact_scope_ids("COFFEE!", kNames), (ExtensionIds{"coffee"}));
  EXPECT_EQ(exact_scope_ids("cof", kNames), std::nullopt);
  // A query without letters or digits has an empty normal form, which names nothing.
  EXPECT_EQ(exact_scope_ids("!!", kNames), std::nullopt);
  EXPECT_EQ(exact_scope_ids("coffee  tools", kNames), (ExtensionIds{"tools"}));
}

TEST(SplitExtensionQuery, LongestLeadingNameWins) {
  const ExtensionNameMap only_coffee{{"coffee", "Coffee"}};
  auto split = split_extension_query("coffee brew strong", only_coffee);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->remainder, "brew strong");
  EXPECT_EQ(split->extension_ids, ExtensionIds{"coffee"});
  // A name with nothing after it is not split, as there would be no remainder to search for.
  EXPECT_FALSE(split_extension_query("coffee", only_coffee));
  EXPECT_FALSE(split_extension_query("  ", only_coffee));

  split = split_extension_query("coffee tools brew", kNames);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->remainder, "brew");
  EXPECT_EQ(split->extension_ids, ExtensionIds{"tools"});
  // Only "coffee" can be the leading name here, and it takes both extensions whose names begin
  // with it, not just the exact one.
  split = split_extension_query("coffee   brew", kNames);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->remainder, "brew");
  EXPECT_EQ(split->extension_ids, (ExtensionIds{"coffee", "tools"}));
  // A word without letters vanishes from the name but stays in the remainder.
  split = split_extension_query("coffee -- brew", only_coffee);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->remainder, "brew");
}

SearchResult command_row(std::string extension) {
  SearchResult row;
  row.result_type = "command";
  row.extension_id = std::move(extension);
  return row;
}

TEST(ScopeHint, OneNamedExtensionWithTwoRows) {
  const ExtensionNameMap one{{"coffee", "Coffee"}};
  const std::vector<SearchResult> two_rows{command_row("coffee"), command_row("coffee")};
  // Two rows, but only one from the named extension, which is too few for a hint.
  const std::vector<SearchResult> one_row{command_row("coffee"), command_row("other")};
  const std::vector<std::string> none;
  const std::vector<std::string> coffee_off{"coffee"};

  auto hint = scope_hint("coffee", one, none, two_rows);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->extension_id, "coffee");
  EXPECT_EQ(hint->extension_name, "Coffee");
  EXPECT_FALSE(scope_hint("coffee", one, none, one_row));
  EXPECT_FALSE(scope_hint("@coffee", one, none, two_rows));
  EXPECT_FALSE(scope_hint("", one, none, two_rows));
  EXPECT_FALSE(scope_hint("coffee", one, coffee_off, two_rows));

  // Now "coffee" matches two names and the hint would be ambiguous. Listing the second as off
  // removes it and brings the hint back.
  const ExtensionNameMap two{{"coffee", "Coffee"}, {"coffee2", "Coffee Beans"}};
  EXPECT_FALSE(scope_hint("coffee", two, none, two_rows));
  const std::vector<std::string> beans_off{"coffee2"};
  EXPECT_TRUE(scope_hint("coffee", two, beans_off, two_rows));

  // The type is compared with its case, so only one row still counts.
  std::vector<SearchResult> wrong_type = two_rows;
  wrong_type[0].result_type = "Command";
  EXPECT_FALSE(scope_hint("coffee", one, none, wrong_type));
}

}  // namespace
}  // namespace kelvo::search
