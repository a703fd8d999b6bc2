/*
 * Runs whole queries through evaluate_query and compares the complete answer: value, detail text
 * and kind. The context passed in decides the rest, since it carries the rates, their age, the
 * number convention and the preferred currency. A query is first gated, then evaluated, and
 * finally formatted, so one expected string can depend on several of these stages. An empty
 * optional stands for no answer, which is the normal result for text that is not a calculation.
 */
#include "pipeline.h"

#include "test_context.h"

namespace kelvo::calculator {
namespace {

using testing::context;
using testing::sample_rates;

struct Case {
  std::string query;
  std::optional<CalcResult> expected;
};

// Failures do not stop the loop, and the query is printed to tell the cases apart.
void expect_all(const std::vector<Case>& cases, const EvalContext& ctx) {
  for (const auto& c : cases) EXPECT_EQ(evaluate_query(c.query, ctx), c.expected) << c.query;
}

TEST(EvaluateQuery, GateRefusalsGiveNoAnswer) {
  std::vector<Case> cases;
  for (const char* q :
       {"a://b", "www.a", "~/Documents", "/usr/local/bin", "localhost", "LOCALHOST:8080",
        "192.168.1.1", "10.0.0.1:3000/api", "notes.md", "report.pdf", "pie", "hello world"}) {
    cases.push_back({q, std::nullopt});
  }
  expect_all(cases, context());
}

TEST(EvaluateQuery, EngineAnswersWithRetry) {
  // A dangling operator is cut off and the rest evaluated, so the detail shows "12 * 3" and not
  // what was typed. A bare "42" gets no answer because it would only repeat the query, whereas "42
  // +" does get one.
  expect_all(
      {{"12 * 3 +", CalcResult{"36", "12 * 3", CalcKind::Math}},
       {"5 +", CalcResult{"5", "5", CalcKind::Math}},
       {"42", std::nullopt},
       {"42 +", CalcResult{"42", "42", CalcKind::Math}},
       {"what is 2 plus 2?", CalcResult{"1", "2 + 2", CalcKind::Math}},
       {"square root of 16", CalcResult{"4", "sqrt(16)", CalcKind::Math}},
       {"2 to the power of 10", CalcResult{"1,024", "2^10", CalcKind::Math}},
       {"5 squared", CalcResult{"25", "(5)^2", CalcKind::Math}},
       {"half of 30", CalcResult{"15", "(30)/2", CalcKind::Math}},
       {"pi * e", CalcResult{"\u2248 8.539734223", "pi * e", CalcKind::Math}},
       {"3 workdays to hours", CalcResult{"24 hours", "3 workdays to hours", CalcKind::Unit}},
       {"1 cup to ml", CalcResult{"236.5882365 ml", "1 cup to ml", CalcKind::Unit}},
       {"1 GB to MB", CalcResult{"1,000 MB", "1 GB to MB", CalcKind::Unit}},
       {"1/0", std::nullopt},
       {"(((", std::nullopt},
       {"5k", std::nullopt}},
      context());
}

TEST(EvaluateQuery, ImplicitCurrencyConvertsBareAmounts) {
  // The expected values imply 0.5 EUR per USD, so 100 EUR is 100 / 0.5 = 200 USD and 5000 USD is
  // 5000 * 0.5 = 2,500 EUR. The age text is passed ready-made and lands in the detail suffix.
  const auto ctx = context(sample_rates(), "3 h");
  expect_all(
      {{"100 EUR", CalcResult{"200 USD", "100 EUR to USD · rates 3 h old", CalcKind::Currency}},
       {"€100", CalcResult{"200 USD", "100 EUR to USD · rates 3 h old", CalcKind::Currency}},
       {"1,000 EUR",
        CalcResult{"2,000 USD", "1,000 EUR to USD · rates 3 h old", CalcKind::Currency}},
       {"100 EUR to USD",
        CalcResult{"200 USD", "100 EUR to USD · rates 3 h old", CalcKind::Currency}},
       {"$5k in eur",
        CalcResult{"2,500 EUR", "5000 USD in EUR · rates 3 h old", CalcKind::Currency}},
       {"1 BTC", CalcResult{"100,000 USD", "1 BTC to USD · rates 3 h old", CalcKind::Currency}},
       // Already in the preferred currency: the engine only echoes it.
       {"100 USD", std::nullopt}},
      ctx);
}

TEST(EvaluateQuery, ImplicitCurrencyUsesThePreferredCurrency) {
  // The preference is trimmed and matched in any case, so " eur " works as EUR.
  const auto ctx = context(sample_rates(), "just now", NumberFormat::Point, " eur ");
  expect_all({{"100 USD",
               CalcResult{"50 EUR", "100 USD to EUR · rates just now old", CalcKind::Currency}}},
             ctx);
  // "EURO" is not a three-letter code, so it does not become a target and 100 USD stays
  // unanswered.
  expect_all({{"100 USD", std::nullopt}},
             context(sample_rates(), "1 d", NumberFormat::Point, "EURO"));
}

// The target names only a currency, and the denominator is carried over to it: "USD" becomes
// "USD/kg". The amount converts as usual, 5 / 0.5 = 10.
TEST(EvaluateQuery, RateUnitCurrency) {
  const auto ctx = context(sample_rates(), "5 min");
  expect_all(
      {{"5 EUR/kg in USD",
        CalcResult{"10 USD/kg", "5 EUR/kg to USD/kg · rates 5 min old", CalcKind::Currency}},
       {"5 EUR / kg to USD",
        CalcResult{"10 USD/kg", "5 EUR / kg to USD/kg · rates 5 min old", CalcKind::Currency}}},
      ctx);
}

TEST(EvaluateQuery, NoRatesNoCurrencyAnswerAndNoSuffix) {
  // Missing rates disable currency answers only; unit conversion goes on working.
  expect_all({{"100 EUR", std::nullopt},
              {"100 EUR to USD", std::nullopt},
              {"5 km to m", CalcResult{"5,000 m", "5 km to m", CalcKind::Unit}}},
             context());
  // Rates without an age: currency answers carry no suffix.
  expect_all({{"100 EUR", CalcResult{"200 USD", "100 EUR to USD", CalcKind::Currency}}},
             context(sample_rates()));
}

// The spelling decides: lower-case "cup" is a volume, upper-case "CUP" a currency code. Both are
// tested with rates present, since without them the currency reading could not win anyway.
TEST(EvaluateQuery, CupStaysAMeasureUnlessWrittenAsTheCurrency) {
  const auto ctx = context(sample_rates(), "1 h");
  expect_all({{"1 cup to ml", CalcResult{"236.5882365 ml", "1 cup to ml", CalcKind::Unit}},
              {"24 CUP", CalcResult{"1 USD", "24 CUP to USD · rates 1 h old", CalcKind::Currency}}},
             ctx);
}

TEST(EvaluateQuery, CommaConventionInAndOut) {
  const auto ctx = context(std::nullopt, std::nullopt, NumberFormat::Comma);
  // 1234.5 * 2 is 2469, which is grouped as "2,469" and then localized to "2.469". The detail has
  // lost the typed grouping dot but has its decimal comma back, giving "1234,5 * 2".
  expect_all({{"1.234,5 * 2", CalcResult{"2.469", "1234,5 * 2", CalcKind::Math}},
              {"1,5 + 1", CalcResult{"2,5", "1,5 + 1", CalcKind::Math}},
              {"1/3", CalcResult{"\u2248 0,3333333333", "1/3", CalcKind::Math}},
              {"max(1, 2)", CalcResult{"2", "max(1, 2)", CalcKind::Math}}},
             ctx);
}

TEST(EvaluateQuery, ACommaQueryThatShrinksUnderTheGateLimitIsEvaluated) {
  std::string query = "1.000.000";
  // The typed text has 9 + 24 * 12 = 297 bytes. Without its grouping dots it has 7 + 24 * 10 =
  // 247, so the length has to be measured after canonicalization for this query to pass.
  for (int i = 1; i < 25; ++i) query += " + 1.000.000";
  ASSERT_GT(query.size(), 256u);
  const auto answer =
      evaluate_query(query, context(std::nullopt, std::nullopt, NumberFormat::Comma));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, "25.000.000");
}

TEST(EvaluateQuery, BadInputNeverCrashes) {
  const auto ctx = context(sample_rates(), "1 h");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  // The inputs cover sheer length, a huge exponent, broken UTF-8, deep unclosed nesting, division
  // by zero and a power tower too large for a number.
  for (const std::string& q :
       {std::string(10 << 20, '9'), std::string("1e999999999"), std::string("\xff\xfe\x80 1+1"),
        std::string(200, '(') + "1", std::string("1/0"), std::string("\xc3"), std::string(300, '+'),
        std::string("9^9^9^9")}) {
    // The result is discarded because only the absence of an exception counts here. The message is
    // cut to 20 bytes so that a failure does not print ten megabytes.
    EXPECT_NO_THROW((void)evaluate_query(q, ctx)) << q.substr(0, 20);
  }
#pragma GCC diagnostic pop
  // An ill-formed byte is a character the engine does not know: no answer.
  EXPECT_EQ(evaluate_query("\xff 2 + 3", ctx), std::nullopt);
}

}  // namespace
}  // namespace kelvo::calculator
