/*
 * Checks is_valid, trim_white_space and code_point_count on raw byte strings, both well-formed and
 * broken. Trimming and counting must accept invalid input too, so their tables hold stray bytes as
 * well.
 */
#include "kelvo/base/utf8.h"

namespace kelvo::utf8 {
namespace {

TEST(Utf8Test, ValidatesSequences) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {"caf\u00e9 \u4e2d \U0001F600", true},
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"ok\x80", false},            // stray continuation byte
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_valid(text), valid) << testing::PrintToString(text);
}

TEST(Utf8Test, TrimsUnicodeWhiteSpaceOnly) {
  // Only the ends are trimmed, so the space inside "a b" stays. An invalid byte is not white
  // space: trimming stops at it and leaves it in place.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a", "a"},
      {"\u00a0\u3000a\u2003\u2028\u0085", "a"},
      {"\u200ba\u200b", "\u200ba\u200b"},  // zero-width space is not White_Space
      {" \u00e9 ", "\u00e9"},
      {"\xff  ", "\xff"},
      {"  \x80", "\x80"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_white_space(text), trimmed) << testing::PrintToString(text);
  }
}

TEST(Utf8Test, CountsCodePoints) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("x"), 1u);
  EXPECT_EQ(code_point_count("\u00e9"), 1u);
  // The emoji takes four bytes, so this string has six bytes but three code points.
  EXPECT_EQ(code_point_count("a\U0001F600b"), 3u);
  // Neither byte can start a sequence, and each counts as one.
  EXPECT_EQ(code_point_count("\xff\xfe"), 2u);
}

}  // namespace
}  // namespace kelvo::utf8
