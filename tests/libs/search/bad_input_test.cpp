// Texts of any length and content give an answer, never a crash or a stall.

#include "kelvo/base/json.h"

#include "kelvo/search/extension_name.h"
#include "kelvo/search/rank_input.h"
#include "kelvo/search/text.h"

namespace kelvo::search {
namespace {

using namespace std::string_literals;

// The order matters to callers: ExtensionNameFunctionsAnswer takes the many-word text as element
// 3.
std::vector<std::string> hostile_texts() {
  std::string words;
  for (int i = 0; i < 5'000; ++i) words += "a ";
  std::string invalid;
  // Each round holds a two-byte lead followed by "(", a byte that UTF-8 never uses, and a
  // three-byte character cut short.
  for (int i = 0; i < 2'500; ++i) invalid += "\xC3\x28\xFF\xE2\x82";
  // The s suffix keeps the NUL bytes, at which a plain literal would be cut when made into a
  // string.
  return {"",
          std::string(10'000, 'a'),
          std::string(10'000, ' '),
          words,
          invalid,
          "a\0b\0c"s,
          std::string(10'000, '\0'),
          "\xF0\x9F\x98\x80 emoji \xED\xA0\x80 surrogate"};
}

TEST(BadInput, ClassificationAndRankingAnswer) {
  const auto texts = hostile_texts();
  std::vector<RankInput> items;
  for (const auto& t : texts) items.push_back({t, t, t, {t, t}});
  for (const auto& query : texts) {
    // Classification answers once for each item, whereas ranking may leave items out.
    EXPECT_EQ(classify_many(query, items).size(), items.size());
    EXPECT_LE(rank_ids(query, items).size(), items.size());
  }
}

TEST(BadInput, ExtensionNameFunctionsAnswer) {
  const auto texts = hostile_texts();
  ExtensionNameMap names;
  for (std::size_t i = 0; i < texts.size(); ++i) names[std::to_string(i)] = texts[i];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (std::size_t i = 0; i < 200; ++i)
    names["x" + std::to_string(i)] = "Extension " + std::to_string(i);
#pragma GCC diagnostic pop
  for (const auto& query : texts) {
    for (const auto& [id, name] : names) (void)name_matches(name, query);
    (void)split_extension_query(query, names);
    (void)exact_scope_ids(query, names);
    (void)scope_hint(trim(query), names, {}, {});
  }
  // Near misses of a long many-word name: the banded distance stops early.
  std::string long_query = texts[3];
  // The last character was a space, so the query now ends in "ax" where the name ends in "a". That
  // is one typo, within the two a long query may have; adding "xyz" makes four.
  long_query.back() = 'x';
  EXPECT_TRUE(name_matches(texts[3], long_query));
  EXPECT_FALSE(name_matches(texts[3], long_query + "xyz"));
}

TEST(BadInput, TextFunctionsAnswer) {
  for (const auto& t : hostile_texts()) {
    // Trimming can only shorten a text; the calls below just have to return.
    EXPECT_LE(trim(t).size(), t.size());
    (void)to_lower(t);
    (void)normalize(t);
    (void)split_whitespace(t);
  }
}

}  // namespace
}  // namespace kelvo::search
