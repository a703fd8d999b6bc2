/*
 * Checks how hex, rgb and hsl texts are read and rewritten in the other notations. Tables of
 * expected answers go through the full evaluate_query path, while refusals are put to
 * evaluate_color directly, where no later evaluator can answer instead.
 */
#include "colors.h"

#include "evaluator_cases.h"

namespace kelvo::calculator {
namespace {

CalcResult color(std::string value, std::string detail) {
  return testing::answer(value, detail, CalcKind::Color);
}

// Without a target, a hex text is answered in rgb and the other two in hex; the detail holds the
// two notations left over. Three hex digits are doubled, so #F80 means #FF8800. The hsl output is
// computed from the rounded rgb: hue 359.9 becomes rgb(255, 0, 0) and comes back as hue 0.
TEST(Colors, ReadAndConvert) {
  testing::expect_cases(
      {
          {"#ff8000", color("rgb(255, 128, 0)", "#FF8000 \u00B7 hsl(30, 100%, 50%)")},
          {"#F80", color("rgb(255, 136, 0)", "#FF8800 \u00B7 hsl(32, 100%, 50%)")},
          {"#fff", color("rgb(255, 255, 255)", "#FFFFFF \u00B7 hsl(0, 0%, 100%)")},
          {"#cad", color("rgb(204, 170, 221)", "#CCAADD \u00B7 hsl(280, 43%, 77%)")},
          {"rgb(255, 0, 0)", color("#FF0000", "rgb(255, 0, 0) \u00B7 hsl(0, 100%, 50%)")},
          {"RGB(255,0,0)", color("#FF0000", "rgb(255, 0, 0) \u00B7 hsl(0, 100%, 50%)")},
          {"hsl(120, 100%, 25%)", color("#008000", "rgb(0, 128, 0) \u00B7 hsl(120, 100%, 25%)")},
          {"hsl(359.9, 100%, 50%)", color("#FF0000", "rgb(255, 0, 0) \u00B7 hsl(0, 100%, 50%)")},
          {"#f00 to hsl", color("hsl(0, 100%, 50%)", "#FF0000 \u00B7 rgb(255, 0, 0)")},
          {"rgb(0,0,255) as rgb", color("rgb(0, 0, 255)", "#0000FF \u00B7 hsl(240, 100%, 50%)")},
          {"hsl(200, 50%, 40%) in hex",
           color("#337799", "rgb(51, 119, 153) \u00B7 hsl(200, 50%, 40%)")},
      },
      testing::context());
}

// A hue that rounds up to a full turn is written as 0, where the circle starts.
TEST(Colors, FullTurnHueIsZero) {
  // The hue is 360 - 60/255, about 359.76, which rounds to 360.
  testing::expect_cases(
      {{"rgb(255, 0, 1) to hsl", color("hsl(0, 100%, 50%)", "#FF0001 \u00B7 rgb(255, 0, 1)")},
       {"#ff0001", color("rgb(255, 0, 1)", "#FF0001 \u00B7 hsl(0, 100%, 50%)")}},
      testing::context());
}

// Commas still separate the components here instead of starting decimals.
TEST(Colors, InTheCommaConvention) {
  testing::expect_cases(
      {{"rgb(10,20,30)", color("#0A141E", "rgb(10, 20, 30) \u00B7 hsl(210, 50%, 8%)")}},
      testing::context(std::nullopt, std::nullopt, NumberFormat::Comma));
}

TEST(Colors, DeclinesWhatIsNoColour) {
  for (const char* q :
       {"rgb(256, 0, 0)", "rgb(999, 999, 999)", "hsl(360, 50%, 50%)", "hsl(10, 101%, 50%)",
        "hsl(10, 50%, 100.5%)", "#ff00", "#ggg", "#ff80000", "5 to hex", "rgb(\u0661, 0, 0)",
        "rgb(1, 2)", "hsl(10, 50, 50)", "#fff to cmyk"}) {
    EXPECT_EQ(colors::evaluate_color(q), std::nullopt) << q;
  }
}

}  // namespace
}  // namespace kelvo::calculator
