/*
 * Checks the conversion between the digits a user types or reads and the point-decimal form of the
 * calculator. A convention is picked either from a locale tag or from a stored preference, and the
 * two string rewriters then take that convention as an argument. Input rewriting drops grouping
 * dots and turns decimal commas into points, while output rewriting swaps both separators back.
 * The tables mostly pin what has to stay untouched, because a wrong rewrite would silently change
 * a number.
 */
#include "kelvo/calculator/number_format.h"

namespace kelvo::calculator {
namespace {

// A region overrides the language: "en" gives Point but "en-DE" gives Comma. A script subtag such
// as "Hans" is skipped, and "1A" is no region, so "de-1A" falls back to "de".
TEST(FromLocaleTag, RegionDecidesElseLanguage) {
  const std::pair<std::string, NumberFormat> cases[] = {
      {"de-DE", NumberFormat::Comma},      {"de_DE", NumberFormat::Comma},
      {"de", NumberFormat::Comma},         {"DE-de", NumberFormat::Comma},
      {"pt-BR", NumberFormat::Comma},      {"en-US", NumberFormat::Point},
      {"en", NumberFormat::Point},         {"de-CH", NumberFormat::Point},
      {"zh-Hans-CN", NumberFormat::Point}, {"es-MX", NumberFormat::Point},
      {"fr-CA", NumberFormat::Comma},      {"en-CA", NumberFormat::Point},
      {"es-419", NumberFormat::Comma},     {"sr-Latn-RS", NumberFormat::Comma},
      {"en-DE", NumberFormat::Comma},      {"", NumberFormat::Point},
      {"en-1A", NumberFormat::Point},      {"de-1A", NumberFormat::Comma}};
  for (const auto& [tag, format] : cases) EXPECT_EQ(from_locale_tag(tag), format) << tag;
}

TEST(FromPreference, OnlyPointAndComma) {
  EXPECT_EQ(from_preference("point"), NumberFormat::Point);
  EXPECT_EQ(from_preference(" POINT "), NumberFormat::Point);
  EXPECT_EQ(from_preference("Comma"), NumberFormat::Comma);
  EXPECT_EQ(from_preference("\tcomma\n"), NumberFormat::Comma);
  // "auto" yields no value, just like unknown words, which leaves the choice to the caller.
  for (const char* none : {"", "   ", "auto", "dot", "points"})
    EXPECT_EQ(from_preference(none), std::nullopt) << none;
}

TEST(CanonicalizeInput, CommaConvention) {
  // A single group such as "1.234" could also be a decimal, so it stays; a second group or a
  // decimal comma settles the matter. A comma counts as decimal only directly between digits, and
  // colour arguments are exempt.
  const std::pair<std::string, std::string> cases[] = {{"1.234,56 + 2,5", "1234.56 + 2.5"},
                                                       {"1.234.567 * 2", "1234567 * 2"},
                                                       {"1.234", "1.234"},
                                                       {"max(1, 2)", "max(1, 2)"},
                                                       {"rgb(10,20,30)", "rgb(10,20,30)"},
                                                       {"RGBA(1,2,3,0.5)", "RGBA(1,2,3,0.5)"},
                                                       {",5", ",5"},
                                                       {"5,", "5,"},
                                                       {"a,5", "a,5"},
                                                       {"1,5", "1.5"},
                                                       {"1,234", "1.234"},
                                                       {"1,2,3", "1.2.3"},
                                                       {"2, 3", "2, 3"},
                                                       {"12.345.678,9", "12345678.9"}};
  for (const auto& [in, out] : cases)
    EXPECT_EQ(canonicalize_input(in, NumberFormat::Comma), out) << in;
}

TEST(CanonicalizeInput, ManyGroupedNumbersStayLinear) {
  std::string big;
  while (big.size() < (2u << 20)) big += "1.234,5 ";
  const std::string out = canonicalize_input(big, NumberFormat::Comma);
  // Each 8-byte piece loses its one grouping dot, leaving 7 bytes.
  EXPECT_EQ(out.size(), big.size() / 8 * 7);
  EXPECT_EQ(out.substr(0, 14), "1234.5 1234.5 ");
}

TEST(CanonicalizeInput, PointConventionRewritesNothing) {
  // The last input is not valid UTF-8 and must still come back byte for byte.
  for (const char* in : {"1,234", "1.234,56", "max(1, 2)", "\xff\xfe"}) {
    EXPECT_EQ(canonicalize_input(in, NumberFormat::Point), in);
  }
}

TEST(LocalizeOutput, SwapsSeparatorsBetweenDigits) {
  // A separator needs an ASCII digit on both sides to be swapped, so ".5", "5." and Arabic-Indic
  // digits are unchanged.
  const std::pair<std::string, std::string> cases[] = {{"1,234.56", "1.234,56"},
                                                       {"1,234,567", "1.234.567"},
                                                       {"0.5", "0,5"},
                                                       {"v1.2", "v1,2"},
                                                       {".5", ".5"},
                                                       {"5.", "5."},
                                                       {"12:30", "12:30"},
                                                       {"3 / 4", "3 / 4"},
                                                       {"\u0661.\u0662", "\u0661.\u0662"}};
  for (const auto& [in, out] : cases)
    EXPECT_EQ(localize_output(in, NumberFormat::Comma), out) << in;
  EXPECT_EQ(localize_output("1,234.56", NumberFormat::Point), "1,234.56");
}

}  // namespace
}  // namespace kelvo::calculator
