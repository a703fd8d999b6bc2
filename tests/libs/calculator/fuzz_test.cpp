// Seeded random inputs for the gate, the normaliser, the engine's parser and
// the whole pipeline: every text must give an answer or none, never a crash,
// an exception or a hang.

#include <random>

#include "engine.h"
#include "kelvo/calculator/number_format.h"
#include "normalize.h"
#include "pipeline.h"
#include "test_context.h"

namespace kelvo::calculator {
namespace {

// Fragments that mean something to one of the stages, so random joins get further than random
// bytes would. Many are unfinished on purpose of the test: calls without a closing bracket, a bare
// "0x", cut UTF-8 sequences. Others are extreme, such as an exponent of 999999999.
const std::vector<std::string>& pieces() {
  // Built once and then shared by every call. An entry listed twice, as "/" is, comes up twice as
  // often.
  static const std::vector<std::string> p = {"1",
                                             "0",
                                             "42",
                                             "3.14",
                                             "1e9",
                                             "1e999999999",
                                             "0x",
                                             "0xff",
                                             "0b1",
                                             ",",
                                             ".",
                                             "+",
                                             "-",
                                             "*",
                                             "/",
                                             "^",
                                             "!",
                                             "%",
                                             "(",
                                             ")",
                                             " ",
                                             "  ",
                                             "to",
                                             "in",
                                             "km",
                                             "m",
                                             "h",
                                             "cup",
                                             "CUP",
                                             "EUR",
                                             "USD",
                                             "BTC",
                                             "°C",
                                             "°",
                                             "\"",
                                             "'",
                                             "sqrt(",
                                             "sin(",
                                             "log(",
                                             "max(",
                                             "pi",
                                             "e",
                                             "mod",
                                             "what is",
                                             "plus",
                                             "squared",
                                             "half of",
                                             "$",
                                             "€",
                                             "£",
                                             "¥",
                                             "k",
                                             "b",
                                             "?",
                                             "=",
                                             "#",
                                             "rgb(",
                                             "://",
                                             "www.",
                                             "~/",
                                             "\xff",
                                             "\xc3",
                                             "\xe2\x82",
                                             "\u00A0",
                                             "\u2212",
                                             "\u00D7",
                                             "²",
                                             "workdays",
                                             "hex",
                                             "to hex",
                                             "9999999999999999999",
                                             "/",
                                             "localhost"};
  return p;
}

// Joins 0 to 12 parts with nothing between them, so an empty text is possible and neighbours can
// merge into new tokens: "1e9" followed by "42" reads as 1e942. The caller's generator is
// advanced, so each call gives another text.
std::string random_text(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 12), byte(0, 255), mode(0, 9);
  // The upper bound of the distribution is inclusive, hence the size less one.
  std::uniform_int_distribution<std::size_t> pick(0, pieces().size() - 1);
  std::string s;
  const int n = count(rng);
  for (int i = 0; i < n; ++i) {
    // One value in ten, so about a tenth of the parts are single raw bytes, which can break UTF-8
    // or add control characters between valid pieces.
    if (mode(rng) == 0) {
      s += static_cast<char>(byte(rng));
    } else {
      s += pieces()[pick(rng)];
    }
  }
  return s;
}

TEST(Fuzz, RandomTextsNeverThrow) {
  // The fixed seed makes a failure repeat on the next run with the same standard library. The
  // engine's numbers are set by the standard, but how the distributions use them is not, so
  // another library may produce other texts.
  std::mt19937 rng(20261215);
  // Two setups for the pipeline: one with rates and a fixed second argument, the other with
  // neither but with the comma number format. The loop takes them in turn, odd rounds with rates
  // and even rounds without.
  const auto with_rates = testing::context(testing::sample_rates(), "1 h");
  const auto comma = testing::context(std::nullopt, std::nullopt, NumberFormat::Comma);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = random_text(rng);
    // Prints the text with any failure in this round, which is the quickest way to turn it into a
    // case of its own.
    SCOPED_TRACE(text);
    // Each stage is also called by itself, so the normaliser and the engine see every text,
    // whatever the gate would say of it. The results are dropped, since finishing without an
    // exception is the check.
    ASSERT_NO_THROW({
      (void)should_attempt(text);
      (void)normalize(text);
      (void)canonicalize_input(text, NumberFormat::Comma);
      (void)evaluate_engine_raw(text, EngineRates(testing::sample_rates()));
      const auto answer = evaluate_query(text, i % 2 ? with_rates : comma);
      if (answer) {
        // Having no answer is fine for a random text, but an answer with an empty value is not.
        ASSERT_FALSE(answer->value.empty());
      }
    });
  }
}

// Bytes with no structure, and longer texts than the joined pieces usually give.
TEST(Fuzz, RandomBytesNeverThrow) {
  std::mt19937 rng(7);
  // Lengths run from 0 to 300, so some texts go past the gate's limit of 256 bytes. The bytes are
  // drawn as int because the standard does not allow char as the type of this distribution.
  std::uniform_int_distribution<int> len(0, 300), byte(0, 255);
  const auto ctx = testing::context(testing::sample_rates(), "1 h");
  for (int i = 0; i < 2000; ++i) {
    std::string text(static_cast<std::size_t>(len(rng)), '\0');
    // The reference is needed to overwrite the zero bytes the string was filled with.
    for (char& c : text) c = static_cast<char>(byte(rng));
    ASSERT_NO_THROW({
      (void)evaluate_engine_raw(text, std::nullopt);
      (void)evaluate_query(text, ctx);
    });
  }
}

}  // namespace
}  // namespace kelvo::calculator
