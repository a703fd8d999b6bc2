/*
 * Checks how numbers become text for display. group_thousands puts commas into a string of digits,
 * format_money and format_number round a double to a fixed or a largest number of decimals and
 * group it, and beautify_engine_output polishes text the engine has already written. Input that is
 * not finite must still give some text.
 */
#include "format.h"

namespace kelvo::calculator {
namespace {

TEST(GroupThousands, GroupsFromTheRight) {
  const std::pair<std::string, std::string> cases[] = {
      {"1234567", "1,234,567"}, {"123", "123"}, {"1234", "1,234"}, {"", ""}, {"12", "12"},
      {"123456", "123,456"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(group_thousands(in), out) << in;
}

// 1.005 gives 1.00 because the nearest double lies just below it. 999.995 rounds up to a fourth
// integer digit, so the grouping has to follow the rounding to give 1,000.00. The two decimals are
// added to infinity and NaN as well.
TEST(FormatMoney, TwoDecimalsGrouped) {
  const std::pair<double, std::string> cases[] = {{1234567.891, "1,234,567.89"},
                                                  {-1234.5, "-1,234.50"},
                                                  {0.1, "0.10"},
                                                  {-0.5, "-0.50"},
                                                  {0, "0.00"},
                                                  {1.005, "1.00"},
                                                  {999.995, "1,000.00"},
                                                  {INFINITY, "inf.00"},
                                                  {-INFINITY, "-inf.00"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(format_money(in), out) << in;
  EXPECT_EQ(format_money(NAN), "NaN.00");
  // The sign of a NaN is dropped, while that of an infinity is kept.
  EXPECT_EQ(format_number(-NAN), "NaN");
}

// Trailing zeros are removed, so 2.0 is "2". A tiny negative number rounds to zero but keeps its
// sign and shows as "-0".
TEST(FormatNumber, AtMostSixDecimals) {
  const std::pair<double, std::string> cases[] = {{1234.5, "1,234.5"},
                                                  {2.0, "2"},
                                                  {0.1234567, "0.123457"},
                                                  {1000000, "1,000,000"},
                                                  {-0.0000001, "-0"},
                                                  {0.0000004, "0"},
                                                  {1e21, "1,000,000,000,000,000,000,000"},
                                                  {INFINITY, "inf"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(format_number(in), out) << in;
}

// Only the integer part of a plain decimal number is grouped. Hex digits, exponents, fractions and
// digits that belong to a word, as in "v_12345", must stay unchanged, because a comma there would
// alter the value or the name.
TEST(BeautifyEngineOutput, PolishesTheEngineText) {
  const std::pair<std::string, std::string> cases[] = {
      {"approx. 3333.333333", "\u2248 3,333.333333"},
      {"1234567 m", "1,234,567 m"},
      {"12345.6789", "12,345.6789"},
      {"0x12345", "0x12345"},
      {"1e1000", "1e1000"},
      {"-98765", "-98,765"},
      {"3 m / s", "3 m/s"},
      {"123 km", "123 km"},
      {"", ""},
      {"v_12345", "v_12345"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(beautify_engine_output(in), out) << in;
}

}  // namespace
}  // namespace kelvo::calculator
