/*
 * Checks the Unicode text helpers used for matching: lower-casing, prefix comparison against
 * lower-cased text, trimming and splitting. The prefix matcher is tested against to_lower itself,
 * so the two must change together.
 */
#include "kelvo/search/text.h"

namespace kelvo::search {
namespace {

TEST(Text, LowerCaseIsTheFullUnicodeMapping) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Terminal", "terminal"},
      {"\xC3\x9C"
       "BERSICHT",
       "\xC3\xBC"
       "bersicht"},
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας
      {"\xCE\xA3", "\xCF\x83"},                                  // a lone Σ is not final
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid bytes kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
}

TEST(Text, LoweredPrefixAgreesWithToLower) {
  // The third text starts with the Kelvin sign, three bytes that lower to a plain one byte "k".
  const std::string_view texts[] = {"Terminal",
                                    "TERM",
                                    "\xE2\x84\xAA"
                                    "elvin",
                                    "\xC3\x9C"
                                    "ber",
                                    "\xCE\x9F\xCE\xA3",
                                    "\xC4\xB0x",
                                    "a\xFF",
                                    ""};
  // The two Greek prefixes differ only in the form of sigma. The capital pair lowers to the one
  // with final sigma, so that one is Equal and the other None.
  const std::string_view prefixes[] = {"",
                                       "t",
                                       "term",
                                       "terminal",
                                       "terminals",
                                       "kelvin",
                                       "k",
                                       "\xC3\xBC"
                                       "b",
                                       "\xCE\xBF\xCF\x82",
                                       "\xCE\xBF\xCF\x83",
                                       "i",
                                       "i\xCC\x87x",
                                       "a\xFF",
                                       "a"};
  for (std::string_view text : texts) {
    const std::string lower = to_lower(text);
    for (std::string_view prefix : prefixes) {
      // Equality is tested first because an equal string also starts with the prefix. An empty
      // prefix is thus Equal for the empty text and Prefix for the rest.
      const PrefixMatch expected = lower == prefix ? PrefixMatch::Equal
                                   : std::string_view(lower).starts_with(prefix)
                                       ? PrefixMatch::Prefix
                                       : PrefixMatch::None;
      EXPECT_EQ(match_lowered_prefix(text, prefix), expected) << text << " / " << prefix;
    }
  }
}

TEST(Text, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\xE3\x80\x80"
                 "a b\xC2\xA0 "),
            "a b");  // ideographic space, no-break space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_TRUE(is_blank("\n\xE2\x80\x83"));
  // The length is given because a NUL would otherwise end the view at zero characters. NUL is not
  // white space.
  EXPECT_FALSE(is_blank(std::string_view("\0", 1)));
  // A run of mixed spaces separates once and yields no empty pieces.
  EXPECT_EQ(split_whitespace("  window \xE2\x80\x83layout  left "),
            (std::vector<std::string_view>{"window", "layout", "left"}));
  EXPECT_TRUE(split_whitespace("").empty());
}

}  // namespace
}  // namespace kelvo::search
