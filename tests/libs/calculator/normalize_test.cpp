/*
 * Checks the rewriting of typed or spoken queries into text the engine can read. normalize strips
 * question words and closing signs, turns words into operators, and writes money amounts as a
 * number and an upper-case code. It relies on the same rules that expand_suffix and
 * is_currency_code are tested for here.
 */
#include "normalize.h"

namespace kelvo::calculator {
namespace {

// A root takes all that follows as its argument, so "cube root of 27 plus 1" is cbrt(27 + 1) and
// not 3 + 1. A text of only closing signs becomes empty.
TEST(Normalize, RewritesSpokenCalculations) {
  const std::pair<std::string, std::string> cases[] = {
      {"what is 2 plus 2?", "2 + 2"},
      {"What's   5   times 3 =", "5 * 3"},
      {"calc what is 10 divided by 4", "10 / 4"},
      {"how much is 7 minus 2", "7 - 2"},
      {"2 plus 2 = ?", "2 + 2"},
      {"square root of 16", "sqrt(16)"},
      {"cube root of 27 plus 1", "cbrt(27 + 1)"},
      {"2 to the power of 10", "2^10"},
      {"3 power 4", "3^4"},
      {"5 squared", "(5)^2"},
      {"2.5 cubed", "(2.5)^3"},
      {"half of 30", "(30)/2"},
      {"15 percent of 200", "15% of 200"},
      {"", ""},
      {"  ? = ?  ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

// "m" means million only beside a currency: "3m btc" is 3000000 BTC, but "5m" stays as metres. "k"
// and "b" expand without one, provided they touch the number and end the word, so "5 k" and "5kg"
// are left alone.
TEST(Normalize, MoneyAmountsAndCodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"$100", "100 USD"},
      {"\u20AC5k", "5000 EUR"},
      {"\u00A32.5m", "2500000 GBP"},
      {"\u00A51,000", "1000 JPY"},
      {"$1.5", "1.5 USD"},
      {"$ 20", "20 USD"},
      {"usd100", "100 USD"},
      {"eur2k", "2000 EUR"},
      {"abc100", "abc100"},
      {"5k usd", "5000 USD"},
      {"3m btc", "3000000 BTC"},
      {"5k abc", "5000 abc"},
      {"100 usd in eur", "100 USD in EUR"},
      {"10 doge", "10 DOGE"},
      {"5k", "5000"},
      {"2b", "2000000000"},
      {"5m", "5m"},
      {"5kg", "5kg"},
      {"5 k", "5 k"},
      {"2 cups", "2 cups"},
      {"$5k in eur", "5000 USD in EUR"},
      // SOL is a ticker of the rates table.
      {"10 sol", "10 SOL"},
      {"sol5", "5 SOL"},
      // A lower-case unit the engine knows stays the unit; upper case is the currency.
      {"1 cup", "1 cup"},
      {"1 cup to ml", "1 cup to ml"},
      {"1 CUP to USD", "1 CUP to USD"},
      {"1 Cup", "1 CUP"},
      {"all of it", "ALL of it"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

// Commas are removed and the result is written without an exponent, even for 5000000000000000 *
// 1000. An unknown suffix such as "kb" multiplies by one, and text that is no number, like
// "1.2.3", comes back unchanged.
TEST(ExpandSuffix, MultipliesAndWritesPlainly) {
  EXPECT_EQ(expand_suffix("1,234", std::nullopt), "1234");
  EXPECT_EQ(expand_suffix("2.5", "M"), "2500000");
  EXPECT_EQ(expand_suffix("0.0005", "k"), "0.5");
  EXPECT_EQ(expand_suffix("7", "kb"), "7");
  EXPECT_EQ(expand_suffix("1.5", std::nullopt), "1.5");
  EXPECT_EQ(expand_suffix("1500.5", std::nullopt), "1500.5");
  EXPECT_EQ(expand_suffix("5000000000000000", "k"), "5000000000000000000");
  EXPECT_EQ(expand_suffix("1.2.3", std::nullopt), "1.2.3");
}

// The whole text must be a code: "usdx" and "dogecoin" fail though they begin with one.
TEST(IsCurrencyCode, FiatAndCryptoInAnyCase) {
  for (const char* yes : {"usd", "Usd", "USD", "doge", "USDT", "sol", "cup"})
    EXPECT_TRUE(is_currency_code(yes)) << yes;
  for (const char* no : {"us", "usdx", "dogecoin", "", "abc"})
    EXPECT_FALSE(is_currency_code(no)) << no;
}

}  // namespace
}  // namespace kelvo::calculator
