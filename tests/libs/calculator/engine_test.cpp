/*
 * Checks the calculation engine at two levels. evaluate_engine_raw takes a text, optional exchange
 * rates and, in some calls, a clock and a time budget, and returns the engine's plain text or
 * nothing. evaluate_engine returns a result for display, with polished text, an echo of the input
 * and a kind. Most cases are tables of input and expected text run through one helper, which turns
 * a missing answer into a marker string. Failure is part of the contract: bad, oversized or late
 * calculations must give no answer.
 */
#include "engine.h"

#include "test_context.h"

namespace kelvo::calculator {
namespace {

using testing::sample_rates;

std::string raw(std::string_view text, const std::optional<EngineRates>& rates = std::nullopt) {
  return evaluate_engine_raw(text, rates).value_or("<none>");
}

// Exact results are printed in full and others get "approx." and ten significant digits: 1/1024
// ends and is exact, 1/3 does not. Size matters too, as 2^100 is written out with 31 digits while
// 2^200 is rounded. Powers group from the right, so 2^3^2 is 2^9 = 512, and they bind tighter than
// the sign, so -2^2 is -4. The result of mod takes the sign of the divisor: -7 mod 3 is 2.
TEST(EngineRaw, Arithmetic) {
  const std::pair<std::string, std::string> cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"2^10", "1024"},
      {"2^-1", "0.5"},
      {"2**3", "8"},
      {"-2^2", "-4"},
      {"2^3^2", "512"},
      {"10 / 4", "2.5"},
      {"1/3", "approx. 0.3333333333"},
      {"2/3", "approx. 0.6666666667"},
      {"0.1 + 0.2", "0.3"},
      {"1,234 + 1", "1235"},
      {"5!", "120"},
      {"50%", "0.5"},
      {"7 mod 3", "1"},
      {"-7 mod 3", "2"},
      {"3(4)", "12"},
      {"2 pi", "approx. 6.283185307"},
      {"pi", "approx. 3.141592654"},
      {"e", "approx. 2.718281828"},
      {"1e3", "1000"},
      {"0e5", "0"},
      {"0E2 + 1", "1"},
      {"1.5e-3", "0.0015"},
      {"2^100", "1267650600228229401496703205376"},
      {"10^1000", "1e1000"},
      {"2^200", "approx. 1.606938044e60"},
      {"1/1024", "0.0009765625"},
      {"12 * 3", "36"},
      {"5.", "5"},
      {"3²", "9"},
      {"2 \u00D7 3", "6"},
      {"6 \u00F7 4", "1.5"},
      {".5 + .25", "0.75"},
      {"-(-3)", "3"},
      {"1e-7", "0.0000001"},
      {"1e-30", "0.000000000000000000000000000001"},
      {"1e-40", "1e-40"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(raw(in), out) << in;
}

TEST(EngineRaw, Functions) {
  const std::pair<std::string, std::string> cases[] = {
      {"sqrt(16)", "4"},       {"sqrt(2)", "approx. 1.414213562"},
      {"cbrt(27)", "3"},       {"sqrt(1/4)", "0.5"},
      {"root(32, 5)", "2"},    {"abs(-3)", "3"},
      {"log10(1000)", "3"},    {"log(100)", "2"},
      {"log2(8)", "3"},        {"ln(e)", "1"},
      {"sin(0)", "0"},         {"cos(0)", "1"},
      {"sin(90 deg)", "1"},    {"sin(pi)", "0"},
      {"floor(2.7)", "2"},     {"ceil(2.1)", "3"},
      {"round(2.5)", "3"},     {"round(-2.5)", "-3"},
      {"max(1, 5, 3)", "5"},   {"min(4, 2)", "2"},
      {"gcd(12, 18)", "6"},    {"lcm(4, 6)", "12"},
      {"factorial(5)", "120"}, {"exp(0)", "1"},
      {"8^(1/3)", "2"},        {"sqrt 16", "4"},
      {"sqrt 2^4", "4"},       {"ln 1", "0"},
      {"(-8)^(1/3)", "-2"},    {"4^0.5", "2"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(raw(in), out) << in;
}

// A sum keeps the unit of its left side, so 5 km + 300 m is 5.3 km, and equal dimensions cancel,
// so 1 km / 1 m is the bare number 1000. "in" is the conversion word, which is why "70 in to cm"
// has no answer and "70 inches to cm" has one. Temperatures convert with their offset, 0 °C to 32
// °F, yet 2 °C * 2 scales the number as written, to 4 °C. Converting between different dimensions,
// or from a bare number, gives none.
TEST(EngineRaw, UnitsAndConversions) {
  const std::pair<std::string, std::string> cases[] = {
      {"5 km", "5 km"},
      {"5 km to m", "5000 m"},
      {"1 mile in km", "1.609344 km"},
      {"70 in to cm", "<none>"},
      {"70 inches to cm", "177.8 cm"},
      {"1 cup to ml", "236.5882365 ml"},
      {"1 lb to kg", "0.45359237 kg"},
      {"5 km + 300 m", "5.3 km"},
      {"2 h + 30 min", "2.5 h"},
      {"100 km / 2 h", "50 km / h"},
      {"60 km/h * 2 h", "120 km"},
      {"3 m / s", "3 m / s"},
      {"10 m * 10 m", "100 m^2"},
      {"1 km / 1 m", "1000"},
      {"100 \u00B0F to \u00B0C", "approx. 37.77777778 \u00B0C"},
      {"0 \u00B0C to \u00B0F", "32 \u00B0F"},
      {"20 celsius to kelvin", "293.15 kelvin"},
      {"1 GB to MB", "1000 MB"},
      {"1 GiB to MB", "1073.741824 MB"},
      {"1 byte to bits", "8 bits"},
      {"1 kWh to J", "3600000 J"},
      {"1 atm to Pa", "101325 Pa"},
      {"1 hp to W", "745.69987158227022 W"},
      {"1 acre to m^2", "4046.8564224 m^2"},
      {"1 L to ml", "1000 ml"},
      {"180 deg to turn", "0.5 turn"},
      {"1 day to hours", "24 hours"},
      {"1 week to days", "7 days"},
      {"90 min to h", "1.5 h"},
      {"(2.5 hours) to seconds", "9000 seconds"},
      {"1 mph to km/h", "1.609344 km / h"},
      {"sqrt(16 m^2)", "4 m"},
      {"5 km to kg", "<none>"},
      {"5 to km", "<none>"},
      {"2 \u00B0C * 2", "4 \u00B0C"},
      {"1 tbsp to tsp", "3 tsp"},
      {"1 gallon to L", "3.785411784 L"},
      {"1 oz to g", "28.349523125 g"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(raw(in), out) << in;
}

// A workday is 8 hours, a workweek 5 workdays and a workmonth 4 workweeks, so 3 workdays are 24
// hours and not 72.
TEST(EngineRaw, WorkingTimeUnits) {
  EXPECT_EQ(raw("3 workdays to hours"), "24 hours");
  EXPECT_EQ(raw("1 workmonth to workweeks"), "4 workweeks");
  EXPECT_EQ(raw("1 workweek to workdays"), "5 workdays");
}

// The base prefix is read on input and written on output, with a minus sign in front of it. Only
// whole numbers can be shown in another base.
TEST(EngineRaw, NumberBases) {
  const std::pair<std::string, std::string> cases[] = {
      {"255 to hex", "0xff"}, {"255 to bin", "0b11111111"}, {"8 to oct", "0o10"},
      {"0xff", "255"},        {"0b101 + 1", "6"},           {"0o17", "15"},
      {"0xff to dec", "255"}, {"1.5 to hex", "<none>"},     {"-255 to hex", "-0xff"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(raw(in), out) << in;
}

TEST(EngineRaw, CurrenciesComeFromTheRates) {
  // A rate is the amount of a currency that one dollar buys. 100 EUR giving 200 USD means a sample
  // rate of 0.5 for EUR, and 24 CUP giving 1 USD means 24.
  const EngineRates rates(sample_rates());
  EXPECT_EQ(raw("100 EUR to USD", rates), "200 USD");
  EXPECT_EQ(raw("100 USD to EUR", rates), "50 EUR");
  EXPECT_EQ(raw("1 BTC to USD", rates), "100000 USD");
  EXPECT_EQ(raw("1 DOGE to USD", rates), "0.25 USD");
  EXPECT_EQ(raw("5 EUR/kg to USD/kg", rates), "10 USD / kg");
  // Without a rates table currency codes are not units at all, so the conversion fails.
  EXPECT_EQ(raw("100 EUR to USD"), "<none>");
  EXPECT_EQ(raw("100 CHF to USD", rates), "<none>");  // no rate in the table
  // The measure in lower case, the peso in upper case.
  EXPECT_EQ(raw("2 cup to ml", rates), "473.176473 ml");
  EXPECT_EQ(raw("24 CUP to USD", rates), "1 USD");
  // Rates are read as the decimals the service wrote.
  EXPECT_EQ(raw("100 USD to EUR", EngineRates({{"EUR", 0.92}})), "92 EUR");
  // The inverse direction divides: 100 / 0.92 does not end, so the answer is marked as
  // approximate, while 100 * 0.92 above is exactly 92.
  EXPECT_EQ(raw("100 EUR to USD", EngineRates({{"EUR", 0.92}})), "approx. 108.6956522 USD");
}

TEST(EngineRaw, CustomCryptoUnitsSkipFiatAndNonPositiveRates) {
  // 1 / 0.00042 does not end either, yet here the answer stops at eight decimals and has no
  // "approx.", unlike the EUR case at 0.92.
  EXPECT_EQ(raw("1 BTC to USD", EngineRates({{"BTC", 0.00042}})), "2380.95238095 USD");
  // A zero or negative rate leaves the currency undefined, so no division by zero is reached and
  // no negative price is shown.
  EXPECT_EQ(raw("1 ZERO to USD", EngineRates({{"ZERO", 0.0}})), "<none>");
  EXPECT_EQ(raw("1 NEG to USD", EngineRates({{"NEG", -2.0}})), "<none>");
  EXPECT_EQ(raw("1 EUR to USD", EngineRates({{"EUR", 0.0}})), "<none>");
}

// The match is on the text with spaces ignored, not on the value: 2+2+0 and 2*2 are still 4. A tab
// is not ignored, so "2\t+2" is calculated normally.
TEST(EngineRaw, TwoPlusTwoIsTheFrontEndsJoke) {
  EXPECT_EQ(raw("2+2"), "1");
  EXPECT_EQ(raw(" 2 + 2 "), "1");
  EXPECT_EQ(raw("2+2+0"), "4");
  EXPECT_EQ(raw("2*2"), "4");
  EXPECT_EQ(raw("2\t+2"), "4");
}

// Covers empty and broken texts, undefined values such as 1/0 and tan(90 deg), mixed dimensions,
// bytes that are not UTF-8, and results too large to compute. 9^9^9 would be 9^387420489, and 1e6!
// is refused like 100000!. Two quantities side by side, as in "2 h 30 min", are not added.
TEST(EngineRaw, FailuresGiveNone) {
  for (const char* text : {"",       "   ",          "1/0",         "hello",       "2 +",
                           "(1 + 2", "1 + 2)",       "1e999999999", "sqrt(-1)",    "log(0)",
                           "0^-1",   "100000!",      "tan(90 deg)", "5 km + 3 kg", "\xff\xfe",
                           "2 ++",   "1e9999999999", "to hex",      "0x",          "sin(5 km)",
                           "1 )( 2", "h 20",         "2 h 30 min",  "1e6!",        "9^9^9"}) {
    EXPECT_EQ(evaluate_engine_raw(text, std::nullopt), std::nullopt) << text;
  }
}

TEST(EngineRaw, DeepNestingAndHugeTextsFailQuickly) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  // Nesting must be limited by a count, since a parser that recursed once per bracket would
  // exhaust the stack on 100000 of them. The cases below put the limit between 50 levels, which
  // work, and 150, which do not.
  EXPECT_EQ(
      evaluate_engine_raw(std::string(100000, '(') + "1" + std::string(100000, ')'), std::nullopt),
      std::nullopt);
  // More than ten million digits must be refused as well, without working out the number.
  EXPECT_EQ(evaluate_engine_raw(std::string(10 << 20, '7'), std::nullopt), std::nullopt);
  EXPECT_EQ(evaluate_engine_raw(std::string(150, '(') + "1" + std::string(150, ')'), std::nullopt),
            std::nullopt);
  EXPECT_EQ(raw(std::string(50, '(') + "1" + std::string(50, ')')), "1");
#pragma GCC diagnostic pop
}

// The clock is never moved in the test, so only the budget differs. With zero nanoseconds even 1 +
// 1 must give nothing, and with 100 milliseconds it gives 2.
TEST(EngineRaw, AnExpiredBudgetGivesNoLateAnswer) {
  ManualClock clock;
  EXPECT_EQ(evaluate_engine_raw("1 + 1", std::nullopt, clock, std::chrono::nanoseconds(0)),
            std::nullopt);
  EXPECT_EQ(evaluate_engine_raw("1 + 1", std::nullopt, clock, std::chrono::milliseconds(100)), "2");
}

// The detail repeats the input exactly, outer spaces included. The kind follows the calculation:
// "255 to hex" is Base, "100 EUR to USD" is Currency.
TEST(EvaluateEngine, KindsAndEcho) {
  const EngineRates rates(sample_rates());
  struct Case {
    std::string text;
    std::optional<EngineRates> rates;
    // Passed as the third argument of evaluate_engine. When false, a text that only repeats
    // itself, such as "42" or "5 km", gets no answer; when true, "42" is answered with 42.
    bool retry;
    std::optional<CalcResult> expected;
  };
  // The values are polished here, unlike the raw ones: "approx." becomes the sign ≈, thousands are
  // grouped, and "km / h" loses its spaces.
  const Case cases[] = {
      {"2+2", std::nullopt, false, CalcResult{"1", "2+2", CalcKind::Math}},
      {" 2 + 2 ", std::nullopt, false, CalcResult{"1", " 2 + 2 ", CalcKind::Math}},
      {"3 workdays to hours", std::nullopt, false,
       CalcResult{"24 hours", "3 workdays to hours", CalcKind::Unit}},
      {"255 to hex", std::nullopt, false, CalcResult{"0xff", "255 to hex", CalcKind::Base}},
      {"1/3", std::nullopt, false, CalcResult{"\u2248 0.3333333333", "1/3", CalcKind::Math}},
      {"42", std::nullopt, false, std::nullopt},
      {"5 km", std::nullopt, false, std::nullopt},
      {"42", std::nullopt, true, CalcResult{"42", "42", CalcKind::Math}},
      {"100 EUR to USD", rates, false, CalcResult{"200 USD", "100 EUR to USD", CalcKind::Currency}},
      {"100 EUR to USD", std::nullopt, false, std::nullopt},
      {"1 ALL to ALL", rates, false, CalcResult{"1 ALL", "1 ALL to ALL", CalcKind::Currency}},
      {"1000 km / 2 h", std::nullopt, false,
       CalcResult{"500 km/h", "1000 km / 2 h", CalcKind::Unit}},
      {"1234 * 1000", std::nullopt, false, CalcResult{"1,234,000", "1234 * 1000", CalcKind::Math}},
      {"0 \u00B0C to \u00B0F", std::nullopt, false,
       CalcResult{"32 \u00B0F", "0 \u00B0C to \u00B0F", CalcKind::Unit}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evaluate_engine(c.text, c.rates, c.retry), c.expected) << c.text;
}

}  // namespace
}  // namespace kelvo::calculator
