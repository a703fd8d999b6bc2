/*
 * Checks the ASCII text helpers for lowering, comparing, trimming and splitting, and that bytes
 * outside ASCII pass through them unchanged.
 */
#include "kelvo/base/ascii.h"

namespace kelvo::ascii {
namespace {

TEST(AsciiTest, LowersOnlyAsciiLetters) {
  // The characters @ [ ` { lie just outside the ranges A-Z and a-z, so an off-by-one bound would
  // show here.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"HTTPS", "https"},         {"Mixed-Case_09", "mixed-case_09"},
      {"@[`{", "@[`{"}, {"\xC3\x84Z", "\xC3\x84z"},
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(lower(text), lowered) << text;
  EXPECT_TRUE(iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(iequals("abc", "abcd"));
  EXPECT_FALSE(iequals("\xC3\x84", "\xC3\xA4"));
}

TEST(AsciiTest, TrimsTheGivenBlanksAtBothEnds) {
  // Only the listed blanks go: with space and tab, the final newline stays and shields the tab
  // before it.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {" \t\r\n a b \v\f", kWhiteSpace, "a b"},
      {"   ", kWhiteSpace, ""},
      {"", kWhiteSpace, ""},
      {" \ta\t\n", " \t", "a\t\n"},
      {"\xC2\xA0x\xC2\xA0", kWhiteSpace, "\xC2\xA0x\xC2\xA0"},
  };
  for (const auto& [text, blanks, trimmed] : cases) EXPECT_EQ(trim(text, blanks), trimmed) << text;
}

TEST(AsciiTest, SplitsIntoTheNonEmptyTrimmedPieces) {
  using Pieces = std::vector<std::string>;
  // Pieces are trimmed before empty ones are dropped, so a piece of blanks vanishes only when
  // those blanks are given.
  const std::tuple<std::string_view, std::string_view, Pieces> cases[] = {
      {"", "", {}},
      {":", "", {}},
      {"a", "", {"a"}},
      {"a:b", "", {"a", "b"}},
      {"::a::b:", "", {"a", "b"}},
      {" a : b ", "", {" a ", " b "}},
      {" a : b ", " ", {"a", "b"}},
      {"a: \t :b", " \t", {"a", "b"}},
  };
  for (const auto& [text, blanks, pieces] : cases)
    EXPECT_EQ(split(text, ':', blanks), pieces) << text;
}

}  // namespace
}  // namespace kelvo::ascii
