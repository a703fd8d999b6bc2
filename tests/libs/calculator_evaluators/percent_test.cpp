/*
 * Drives percentage questions through the table of whole queries and also calls the percent
 * functions directly. The table pairs each query with the exact value and detail text, or with
 * nothing when no answer is due. The direct calls cover what a table of queries shows poorly:
 * refusals, results too large for a double, amount suffixes and the rounding and sign of a change.
 */
#include "percent.h"

#include "evaluator_cases.h"

namespace kelvo::calculator {
namespace {

using testing::answer;
using testing::Case;

CalcResult pct(std::string value, std::string detail) {
  return answer(value, detail, CalcKind::Percent);
}

TEST(Percentages, AnswerEachForm) {
  // The second string is the detail line. Most forms rewrite the question there in one spelling,
  // so "2m" comes back as "2,000,000", while the increase and decrease forms echo the typed case.
  // A tip keeps two decimals: 15% of 40 is 6.00, giving 46.00.
  testing::expect_cases(
      {
          {"15% of 200", pct("30", "15% of 200")},
          {"15 % of 200", pct("30", "15% of 200")},
          {"  15% OF 200  ", pct("30", "15% of 200")},
          {"15 percent of 200", pct("30", "15% of 200")},
          {"20% off 80", pct("64", "You save 16")},
          {"20% off of 80", pct("64", "You save 16")},
          {"15% tip on 40", pct("46.00", "Tip: 6.00")},
          {"200 + 15%", pct("230", "15% of 200 = 30")},
          {"200 - 15%", pct("170", "15% of 200 = 30")},
          {"200 plus 15%", pct("230", "15% of 200 = 30")},
          {"50 is what % of 200", pct("25%", "50 of 200")},
          {"50 is what percent of 200", pct("25%", "50 of 200")},
          {"% change from 50 to 75", pct("+50%", "from 50 to 75")},
          {"% change from 50 to 40", pct("-20%", "from 50 to 40")},
          {"% change from 3 to 4", pct("+33.33%", "from 3 to 4")},
          {"increase 200 by 10%", pct("220", "increase 200 by 10%")},
          {"DECREASE 200 by 10%", pct("180", "DECREASE 200 by 10%")},
          {"10% of 1,500", pct("150", "10% of 1,500")},
          {"10% of 2m", pct("200,000", "10% of 2,000,000")},
          {"10% of 5k", pct("500", "10% of 5,000")},
          {"1/3% of 100", std::nullopt},
      },
      testing::context());
}

TEST(Percentages, DeclineWhatIsNoPercentageForm) {
  const auto ctx = testing::context();
  for (const char* q : {"15% of 200 apples", "5 is what % of 0", "% change from 0 to 5"}) {
    // Both calls must decline: the first shows that the percent evaluator refuses, the second that
    // nothing else behind evaluate_query answers instead.
    EXPECT_EQ(percent::evaluate_percent(q), std::nullopt) << q;
    EXPECT_EQ(evaluate_query(q, ctx), std::nullopt) << q;
  }
  // Left to the engine, which knows no percentage of a product.
  EXPECT_EQ(percent::evaluate_percent("200 * 15%"), std::nullopt);
}

TEST(Percentages, AmountsTooLargeToComputeGiveNoAnswer) {
  const std::string huge(200, '9');
  // Each number is about 1e200 and fits a double, but their product, near 1e400, passes the limit
  // of about 1.8e308.
  EXPECT_EQ(percent::evaluate_percent(huge + "% of " + huge), std::nullopt);
  const std::string tiny = "0." + std::string(120, '0') + "1";
  // Here the division itself overflows: 1e200 / 1e-121 is 1e321.
  EXPECT_EQ(percent::evaluate_percent("% change from " + tiny + " to " + huge), std::nullopt);
  const std::string small = "0." + std::string(105, '0') + "1";
  // The ratio is about 1e306 and the percentage about 1e308, both still finite, yet no answer is
  // expected here either.
  EXPECT_EQ(percent::evaluate_percent("% change from " + small + " to " + huge), std::nullopt);
}

TEST(Percentages, AmountText) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1,000", 1000}, {"2.5K", 2500},      {"3b", 3e9},
      {"7m", 7e6},     {"k", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(percent::num(text), expected) << text;
}

TEST(Percentages, SignedPercentage) {
  // 0.125 is exact in binary, so +0.13% fixes that halves round away from zero. The sign follows
  // the rounded value: -0.004 becomes zero and must not show as "-0%".
  const std::vector<std::pair<double, std::string>> cases = {
      {50, "+50%"},           {-20, "-20%"},   {12.345, "+12.35%"}, {0.125, "+0.13%"},
      {100.0 / 3, "+33.33%"}, {-0.004, "+0%"}, {0, "+0%"},          {-0.0, "+0%"}};
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(percent::format_signed_pct(value), expected) << value;
}

}  // namespace
}  // namespace kelvo::calculator
