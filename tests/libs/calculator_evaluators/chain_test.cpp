// The evaluators in their fixed order through evaluate_query: the first that
// claims a text wins, and no text makes any of them fail.

#include <random>

#include "evaluator_cases.h"

namespace kelvo::calculator {
namespace {

using namespace std::chrono_literals;
using testing::answer;

// Noon UTC is 13:00 in Berlin in December, so local time and UTC differ and a mix-up of the two
// shows: "diff tokyo" has to compare 21:00 with 13:00 and give 8 h.
EvalContext monday_in_berlin() {
  return testing::context_at(testing::utc(2026y / std::chrono::December / 14, 12h),
                             "Europe/Berlin");
}

// The kind and the detail line tell which evaluator claimed a text, so a changed order shows even
// where the value stays the same. Near twins mark the borders: "1 cup of flour in grams" is
// answered with a density, but "1 cup to ml" names no ingredient and reaches the engine. "today +
// 1" counts days, while "5pm + 3h" moves a time of day. At 3 PM in London, which is on UTC in
// December, it is midnight in Tokyo, nine hours ahead.
TEST(EvaluatorChain, FirstClaimWins) {
  testing::expect_cases(
      {
          // A colour conversion needs a colour; a number goes on to the bases.
          {"#f00 to hex",
           answer("#FF0000", "rgb(255, 0, 0) \u00B7 hsl(0, 100%, 50%)", CalcKind::Color)},
          {"5 to hex", answer("0x5", "0b101 \u00B7 0o5 \u00B7 0x5", CalcKind::Base)},
          {"15% of 200", answer("30", "15% of 200", CalcKind::Percent)},
          {"ratio of 4 to 2", answer("2 : 1", "2 : 1", CalcKind::Ratio)},
          {"1 cup of flour in grams", answer("125 g", "flour \u2248 0.5283 g/ml", CalcKind::Unit)},
          {"2 inches to px at 144 ppi", answer("288 px", "at 144 ppi", CalcKind::Unit)},
          {"today + 1", answer("Tue, 15 Dec 2026", "Mon, 14 Dec 2026 + 1 day", CalcKind::Date)},
          {"5pm + 3h", answer("8:00 PM", "5pm + 3 h", CalcKind::Time)},
          {"3pm london in tokyo", answer("00:00", "3:00 PM London \u2192 Tokyo", CalcKind::Time)},
          {"diff tokyo", answer("8 h ahead", "Tokyo 21:00 \u00B7 13:00 here", CalcKind::Time)},
          {"2.5 hours to timespan", answer("2 h 30 min", "2.5 hours", CalcKind::Unit)},
          // Declined by every specialised evaluator: the engine answers.
          {"12 - 3", answer("9", "12 - 3", CalcKind::Math)},
          {"1 cup to ml", answer("236.5882365 ml", "1 cup to ml", CalcKind::Unit)},
          // A time span claims the text for good, even without an answer.
          {"blue to timespan", std::nullopt},
      },
      monday_in_berlin());
}

// The convention applies to reading and writing alike. In "10% of 1.500,5" the dot groups
// thousands and the comma starts the decimals, so 10% of 1500.5 is 150.05, written 150,05.
// Likewise 261 workdays of 8 hours are 2088, written 2.088, and 11 days are 1.57 weeks, rounded to
// 1,6.
TEST(EvaluatorChain, AnswersInTheCommaConvention) {
  const auto ctx = testing::context_at(testing::utc(2026y / std::chrono::December / 14, 12h), "UTC",
                                       NumberFormat::Comma);
  testing::expect_cases(
      {
          {"weeks until christmas", answer("1,6 weeks", "Fri, 25 Dec 2026", CalcKind::Date)},
          {"working hours in 2026",
           answer("2.088 h", "261 workdays \u00D7 8 h in 2026", CalcKind::Date)},
          {"10% of 1.500,5", answer("150,05", "10% of 1.500,5", CalcKind::Percent)},
          {"1,5 cups of water in grams", answer("354,9 g", "water \u2248 1 g/ml", CalcKind::Unit)},
          {"11:30pm + 45 min", answer("12:15 AM", "11:30pm + 45 min", CalcKind::Time)},
      },
      ctx);
}

// Bad input of every evaluator's kind: an answer or none, never a failure.
// g++ 12 places this false positive (GCC bug 109299) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
TEST(EvaluatorChain, BadInputNeverFails) {
  const auto ctx = monday_in_berlin();
  const std::vector<std::string> queries = {
      "days until 0000-00-00",
      "days until 99999-99-99",
      "days until 31 february",
      "days until -5-01-01",
      "days since 0000-01-01",
      "0000-01-01 - 1 day",
      "9999-12-31 + 1 day",
      "in 9223372036854775807 days",
      "in 9223372036854775808 weeks",
      "9223372036854775807 years ago",
      "friday in 9223372036854775807 weeks",
      "time in 9223372036854775807 minutes",
      "time in 2562047788015215 hours",
      "99:99 + 1",
      "0:00am + 1",
      "time in " + std::string(240, 'x'),
      std::string(200, '9') + " london",
      "rgb(" + std::string(240, '9') + ")",
      "#" + std::string(250, 'f'),
      "0x" + std::string(250, 'f'),
      "0b" + std::string(250, '1') + " to hex",
      std::string(250, '9') + " to hex",
      "hsl(999.9999, 100%, 100%)",
      "ratio of " + std::string(120, '9') + " to 0.000001",
      std::string(120, '9') + " px to cm at 0.0000001 ppi",
      std::string(120, '9') + " cups of salt in g",
      "\xff\xfe time",
      "days until \xc3\x28",
      "rgb(\xe2\x82, 0, 0)",
      "% change from 1e5 to 1",
      "12am \xe2\x80\x83 tokyo",
      "\u212Aolkata time",
      "samoa time to \x01",
  };
  // The result is dropped, so declining a query is as good as answering it. EXPECT rather than
  // ASSERT lets the loop go on after a failure, and the query is printed with it.
  for (const auto& q : queries) EXPECT_NO_THROW(evaluate_query(q, ctx)) << q;
}
#pragma GCC diagnostic pop

// Random texts made of the evaluators' own words and numbers.
TEST(EvaluatorChain, RandomTextsOfTheEvaluatorsWords) {
  // Besides whole words the list holds fragments, such as "rgb(", ")", "0x" and "ff", that form a
  // literal or a call when they meet, and a number too large for 64 bits. A new keyword of an
  // evaluator has to be added here by hand to be covered.
  const std::vector<std::string> words = {"days",
                                          "until",
                                          "since",
                                          "between",
                                          "and",
                                          "weeks",
                                          "in",
                                          "ago",
                                          "from",
                                          "now",
                                          "today",
                                          "next",
                                          "friday",
                                          "dec",
                                          "25th",
                                          "christmas",
                                          "+",
                                          "-",
                                          ":",
                                          "am",
                                          "pm",
                                          "time",
                                          "diff",
                                          "tokyo",
                                          "new york",
                                          "to",
                                          "as",
                                          "hex",
                                          "rgb(",
                                          "hsl(",
                                          ",",
                                          ")",
                                          "%",
                                          "#",
                                          "ff",
                                          "of",
                                          "off",
                                          "tip",
                                          "on",
                                          "is",
                                          "what",
                                          "change",
                                          "increase",
                                          "by",
                                          "ratio",
                                          "px",
                                          "at",
                                          "ppi",
                                          "cm",
                                          "cups",
                                          "flour",
                                          "g",
                                          "timespan",
                                          "0x",
                                          "0b",
                                          "1",
                                          "12",
                                          "2026-12-25",
                                          "999999999999999999999",
                                          "0",
                                          "0.5",
                                          "255",
                                          "30",
                                          "60",
                                          "23",
                                          "7"};
  // The seed is constant and the standard fixes the output of mt19937, so a run repeats the same
  // texts and a failure can be reproduced. Plain remainders keep this true across standard
  // libraries, whose distributions may differ. Adding or reordering words changes the texts drawn
  // from the same seed.
  std::mt19937 random(20261214);
  // Built once and shared by the whole loop, so a text's outcome does not depend on when it is
  // run.
  const auto ctx = monday_in_berlin();
  for (int i = 0; i < 20000; ++i) {
    std::string q;
    // One to seven words: the remainder is 0 to 6, so no text is empty.
    const int n = 1 + static_cast<int>(random() % 7);
    for (int w = 0; w < n; ++w) {
      // Before a later word a space is left out about one time in three, which glues neighbours
      // together: "0x" and "ff" become 0xff, "12" and "pm" become 12pm. The test of w comes first,
      // so no random number is drawn for the first word; swapping the two conditions would change
      // the sequence.
      if (w != 0 && random() % 3 != 0) q += ' ';
      q += words[random() % words.size()];
    }
    EXPECT_NO_THROW(evaluate_query(q, ctx)) << q;
  }
}

}  // namespace
}  // namespace kelvo::calculator
