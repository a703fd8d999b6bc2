/*
 * Checks number bases, ratios, pixel lengths and time spans. Expected answers go through
 * evaluate_query, so they also depend on no earlier evaluator claiming the text; limits of the
 * parsing and formatting helpers are tested by calling them directly. The small builders set the
 * result kind for each group.
 */
#include "bases.h"
#include "evaluator_cases.h"
#include "timespan.h"

namespace kelvo::calculator {
namespace {

using testing::answer;

CalcResult base(std::string value, std::string detail) {
  return answer(value, detail, CalcKind::Base);
}
CalcResult ratio(std::string value, std::string detail) {
  return answer(value, detail, CalcKind::Ratio);
}
CalcResult unit(std::string value, std::string detail) {
  return answer(value, detail, CalcKind::Unit);
}

// The value is in the requested base, or decimal for a bare literal, and the detail lists binary,
// octal and hex in that order whatever was asked. Decimal output is grouped, hex digits are upper
// case. The last case is the largest number of 128 bits: octal takes three bits a digit, and 128
// is 42 times 3 plus 2, so a leading 3 is followed by 42 sevens.
TEST(NumberBases, LiteralsAndConversions) {
  testing::expect_cases(
      {
          {"0xff", base("255", "0b11111111 \u00B7 0o377 \u00B7 0xFF")},
          {"0XFF", base("255", "0b11111111 \u00B7 0o377 \u00B7 0xFF")},
          {"0b1010", base("10", "0b1010 \u00B7 0o12 \u00B7 0xA")},
          {"0o777", base("511", "0b111111111 \u00B7 0o777 \u00B7 0x1FF")},
          {"0x0", base("0", "0b0 \u00B7 0o0 \u00B7 0x0")},
          {"255 to hex", base("0xFF", "0b11111111 \u00B7 0o377 \u00B7 0xFF")},
          {"0b1010 to dec", base("10", "0b1010 \u00B7 0o12 \u00B7 0xA")},
          {"12345 as decimal", base("12,345", "0b11000000111001 \u00B7 0o30071 \u00B7 0x3039")},
          {"0x10 in octal", base("0o20", "0b10000 \u00B7 0o20 \u00B7 0x10")},
          {"1000000 to binary", base("0b11110100001001000000",
                                     "0b11110100001001000000 \u00B7 0o3641100 \u00B7 0xF4240")},
          {"0XFF TO BIN", base("0b11111111", "0b11111111 \u00B7 0o377 \u00B7 0xFF")},
          {"convert 255 to hex", base("0xFF", "0b11111111 \u00B7 0o377 \u00B7 0xFF")},
          {"0x" + std::string(32, 'f'),
           base("340,282,366,920,938,463,463,374,607,431,768,211,455",
                "0b" + std::string(128, '1') + " \u00B7 0o3" + std::string(42, '7') + " \u00B7 0x" +
                    std::string(32, 'F'))},
      },
      testing::context());
}

// g++ 12 places this false positive (GCC bug 109299) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
TEST(NumberBases, DeclinesNumbersItCannotRead) {
  // The numbers start just past 128 bits: 33 hex digits need 132, and
  // 340282366920938463463374607431768211456 is one more than the largest value. The rest are
  // digits outside ASCII, digits their base does not have, and hex without its prefix.
  for (const std::string& q : std::vector<std::string>{
           "0x" + std::string(33, 'f'), "0x" + std::string(40, '1'),
           "340282366920938463463374607431768211456 to hex", std::string(250, '9') + " to bin",
           "\u0661\u0662 to hex", "0xg", "0b102", "ff to dec"}) {
    EXPECT_EQ(extras::evaluate_bases(q), std::nullopt) << q;
  }
  // The prefix may be in either case, but needs digits after it. A plus sign is read, a minus is
  // not, as the type is unsigned.
  const std::vector<std::pair<std::string, std::optional<extras::U128>>> literals = {
      {"0x1F", 31},         {"0B101", 5},         {"0o17", 15},
      {"+42", 42},          {"0x+a", 10},         {"", std::nullopt},
      {"0x", std::nullopt}, {"-1", std::nullopt}, {"12a", std::nullopt}};
  for (const auto& [text, expected] : literals)
    EXPECT_EQ(extras::parse_literal(text), expected) << text;
}
#pragma GCC diagnostic pop

// 1920 and 1080 share the factor 120, which leaves 16 : 9. Decimals are scaled to whole numbers
// first, so 1.5 and 2.25 become 2 : 3. The detail is rounded to four places, which is why 100001 :
// 50000 stays exact in the value but reads 2 : 1 there. A zero on either side gives no answer.
TEST(Ratios, ReduceToLowestTerms) {
  testing::expect_cases(
      {
          {"ratio of 1920 to 1080", ratio("16 : 9", "1.7778 : 1")},
          {"ratio of 1.5 to 2.25", ratio("2 : 3", "0.6667 : 1")},
          {"ratio of 3 to 2", ratio("3 : 2", "1.5 : 1")},
          {"ratio of 100001 to 50000", ratio("100001 : 50000", "2 : 1")},
          {"ratio of 0.00001 to 0.00001", ratio("0 : 0", "1 : 1")},
          {"Ratio Of 4 To 4", ratio("1 : 1", "1 : 1")},
          {"ratio of 0 to 5", std::nullopt},
          {"ratio of 5 to 0", std::nullopt},
      },
      testing::context());
}

// Pixels are inches times density: 2.54 cm is one inch, so 100 ppi gives 100 px. At 0 ppi this
// direction still yields 0, but the way back would divide by zero and gives no answer. The detail
// writes dpi as ppi.
TEST(Pixels, LengthsAndPixels) {
  testing::expect_cases(
      {
          {"2 inches to px at 144 ppi", unit("288 px", "at 144 ppi")},
          {"2.54 cm to px at 100 ppi", unit("100 px", "at 100 ppi")},
          {"72 pt in pixels at 72 dpi", unit("72 px", "at 72 ppi")},
          {"10mm as px at 0 ppi", unit("0 px", "at 0 ppi")},
          {"300 px in cm at 300 dpi", unit("2.54 cm", "at 300 ppi")},
          {"96 pixels to inches at 96 ppi", unit("1 in", "at 96 ppi")},
          {"100 px to inches at 0 ppi", std::nullopt},
      },
      testing::context());
}

// The remainder after two units is dropped, not rounded: 100000 seconds are 1 d 3 h 46 min 40 s
// and become 1 d 3 h. A sum is worked out before it is split.
TEST(TimeSpans, WrittenOutInTwoUnits) {
  testing::expect_cases(
      {
          {"100000 seconds to timespan", unit("1 d 3 h", "100000 seconds")},
          {"2.5 hours in hours and minutes", unit("2 h 30 min", "2.5 hours")},
          {"90 min as timespan", unit("1 h 30 min", "90 min")},
          {"3 days + 4 hours to timespan", unit("3 d 4 h", "3 days + 4 hours")},
          // The span form claims the text even when the engine cannot read it.
          {"blue to timespan", std::nullopt},
          {"5 kg to timespan", std::nullopt},
      },
      testing::context());
}

TEST(TimeSpans, FormatSeconds) {
  // Seconds are rounded before splitting, so 59.5 becomes a full minute, and the sign is dropped.
  // Units that are zero are passed over: 86460 is a day and a minute with no hours between. NaN
  // counts as 0, and 1e30 is held at the largest unsigned 64-bit count, 18446744073709551615
  // seconds, which is 213503982334601 days and 7 hours.
  const std::vector<std::pair<double, std::string>> cases = {{0, "0 s"},
                                                             {0.4, "0 s"},
                                                             {-0.4, "0 s"},
                                                             {59.5, "1 min"},
                                                             {-90, "1 min 30 s"},
                                                             {61, "1 min 1 s"},
                                                             {3661, "1 h 1 min"},
                                                             {86400, "1 d"},
                                                             {90000, "1 d 1 h"},
                                                             {90061, "1 d 1 h"},
                                                             {86460, "1 d 1 min"},
                                                             {std::nan(""), "0 s"},
                                                             {1e30, "213503982334601 d 7 h"}};
  for (const auto& [seconds, expected] : cases)
    EXPECT_EQ(extras::format_seconds(seconds), expected) << seconds;
}

}  // namespace
}  // namespace kelvo::calculator
