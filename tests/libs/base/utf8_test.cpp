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
      {"\xc2\x80 \xdf\xbf", true},  // the first and last two-byte characters
      {"\xc1\xbf", false},          // overlong two-byte form
      {"\xc3\x28", false},          // a two-byte lead before ASCII
      {"\xc3\xc3\xa9", false},      // a two-byte lead before another lead
      // behind and across runs of eight ASCII bytes
      {"12345678\xc3", false},
      {"1234567\xc3\xa9", true},
      {"1234567\xc3", false},
      {"12345678abcdefgh\xe4\xb8\xad"
       "12345678",
       true},
      {"12345678abcdefg\xe4\xb8", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_valid(text), valid) << ::testing::PrintToString(text);
}

TEST(Utf8Test, TellsAsciiTextWhereverTheFirstOtherByteStands) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {std::string("a\0b\x7f", 4), true},
      {"12345678abcdefgh", true},
      {"\x80", false},
      {"1234567\xc3\xa9", false},  // in the tail after a word
      {"12345678\xff", false},     // right after a word
      {"1234\xe4\xb8\xad"
       "5678",
       false},  // inside the first word
  };
  for (const auto& [text, ascii] : cases)
    EXPECT_EQ(is_ascii(text), ascii) << ::testing::PrintToString(text);
}

TEST(Utf8Test, LossyReplacesEachMaximalIllFormedSubsequence) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xe9", "caf" + r},      // Latin-1 byte cut at the end
      {"\xe9t\xe9", r + "t" + r},  // lead byte before an ASCII byte
      {"\x80", r},                 // lone continuation bytes
      {"\x80\xbf", r + r},
      {"\xc0\xaf", r + r},                         // overlong "/"
      {"\xe0\x80\xaf", r + r + r},                 // overlong three-byte form
      {"\xed\xa0\x80", r + r + r},                 // surrogate U+D800
      {"\xed\xbf\xbf", r + r + r},                 // surrogate U+DFFF
      {"\xf4\x90\x80\x80", r + r + r + r},         // past U+10FFFF
      {"\xf5\x80", r + r},                         // never a lead byte
      {"\xe2\x82", r},                             // three-byte sequence cut at the end
      {"\xe2\x82x", r + "x"},                      // ... and cut before ASCII
      {"\xf0\x9f\x98", r},                         // four-byte sequence cut at the end
      {"\xf0\x9f\x98\xe2\x82\xac", r + "\u20ac"},  // cut, then a whole euro sign
      {"\xff\xfe", r + r},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(lossy(bytes), text) << ::testing::PrintToString(bytes);
    EXPECT_TRUE(is_valid(lossy(bytes)));
  }
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  EXPECT_TRUE(is_valid(lossy(every_byte)));
  EXPECT_EQ(lossy(every_byte).substr(0, 127), every_byte.substr(0, 127)) << "ASCII unchanged";
}

TEST(Utf8Test, TrimsUnicodeWhiteSpaceOnly) {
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
    EXPECT_EQ(trim_white_space(text), trimmed) << ::testing::PrintToString(text);
  }
}

TEST(Utf8Test, CountsCodePoints) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("x"), 1u);
  EXPECT_EQ(code_point_count("\u00e9"), 1u);
  EXPECT_EQ(code_point_count("a\U0001F600b"), 3u);
  EXPECT_EQ(code_point_count("\xff\xfe"), 2u);
}

}  // namespace
}  // namespace kelvo::utf8
