/*
 * Checks the calculator at two levels: evaluate_expression directly, and the tool built on it
 * through run_tool. For arithmetic the expected values come from other programs, bc for integers
 * and Python for floats, run by command_output, so both must be installed where the tests run. The
 * tool's replies, by contrast, are compared with fixed strings, because the wording of each error
 * is part of what is checked. The last test feeds very long input to the evaluator.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "expression.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "run_tool.h"

namespace kelvo::builtin_tools {
namespace {

using testing::failure_of;
using testing::run_tool;

// Runs the command through the shell and returns its standard output without trailing newlines. A
// program that cannot run yields an empty string, which then fails the caller's comparison or
// makes std::stod throw.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    // fgets takes at most 4095 bytes a call, so a longer line arrives in pieces and is joined
    // again in out.
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Operands here are chosen so that every result is an integer. The sum 2 ** 62 + (2 ** 62 - 1)
// reaches 9223372036854775807, the largest int64, without any step passing it; writing it as 2 **
// 63 - 1 would overflow on the way. 2 ** 3 ** 2 groups from the right, giving 2 ** 9 = 512 and not
// 8 ** 2 = 64.
TEST(CalculatorTest, IntegerArithmeticAgreesWithBc) {
  // bc's "^" is our "**"; both truncate "/" and "%" toward zero.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2 + 2 * 3", "2 + 2 * 3"},
      {"(1 + 2) * (3 - 10)", "(1 + 2) * (3 - 10)"},
      {"-7 % 3", "-7 % 3"},
      {"7 % -3", "7 % -3"},
      {"2 ** 62 + (2 ** 62 - 1)", "2 ^ 62 + (2 ^ 62 - 1)"},
      {"2 ** 3 ** 2", "2 ^ (3 ^ 2)"},
      {"123456789 * 987654321", "123456789 * 987654321"},
      {"100 / 25 - 1000000007 % 97", "100 / 25 - 1000000007 % 97"},
  };
  for (const auto& [ours, bc] : cases) {
    const auto value = evaluate_expression(ours);
    ASSERT_TRUE(value) << ours << ": " << value.error();
    // The type is checked before std::get, and it matters by itself: 100 / 25 has to stay an
    // integer, while 10 / 4 in the next test must become a double.
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(value->value)) << ours;
    EXPECT_EQ(std::to_string(std::get<std::int64_t>(value->value)),
              command_output("echo '" + bc + "' | BC_LINE_LENGTH=0 bc"))
        << ours;
  }
}

// Integer operands are enough to get a double when the result is not whole: 10 / 4 is 2.5 and 2 **
// -2 is 0.25. The expressions go to Python unchanged, so they must be valid in both languages and
// hold no single quote, which would end the shell argument.
TEST(CalculatorTest, FloatArithmeticAgreesWithPython) {
  const std::vector<std::string> cases{
      "1.5 * 4.25",    "10 / 4",          "2 ** -2",      "sqrt(2) * sin(1) + cos(2)",
      "0.1 + 0.2",     "exp(1) - e",      "1e300 * 10",   "-(2.5 ** 0.5) / 3",
      "5 % 2.5 + 7.5", "pi * 2 / tan(1)", "1 / 3 + 2 / 3"};
  for (const auto& expression : cases) {
    const auto value = evaluate_expression(expression);
    ASSERT_TRUE(value) << expression << ": " << value.error();
    ASSERT_TRUE(std::holds_alternative<double>(value->value)) << expression;
    // repr prints enough digits to restore the same double, so std::stod loses nothing on the way
    // back.
    const double oracle = std::stod(
        command_output("python3 -c 'from math import *; print(repr(float(" + expression + ")))'"));
    // EXPECT_DOUBLE_EQ allows a difference of four units in the last place, which leaves room for
    // sin, cos, tan and exp to round differently in the two programs.
    EXPECT_DOUBLE_EQ(std::get<double>(value->value), oracle) << expression;
  }
}

TEST(CalculatorTest, TheToolAnswersTheBareValueOrTheEvaluatorsError) {
  const auto tool = make_calculator_tool();
  struct Case {
    kelvo::Json arguments;
    std::string reply;  // the reply's JSON, or the failure's "kind: message"
  };
  // Builds the arguments object with the text under "expression", the one shape the tool accepts;
  // the last three cases build other shapes by hand.
  const auto expression = [](std::string text) { return kelvo::Json{{"expression", text}}; };
  std::string deep(300, '(');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  deep += "1" + std::string(300, ')');
#pragma GCC diagnostic pop
  // Division by a float zero gives infinity or NaN, which JSON cannot write, so the reply is null;
  // by an integer zero it is an error. max(3, 2.5, -1) keeps the integer 3, so the sum prints as 7
  // and not 7.0. Positions in errors count from one: the $ in "2 $ 3" is at index 2 and is
  // reported at 3. The smallest int64 is -9223372036854775808, so -9223372036854775807 - 2 is the
  // first value below it.
  const std::vector<Case> cases{
      {expression("2 + 2 * 3"), "8"},
      {expression("7 / 2"), "3.5"},
      {expression("'ab' + \"cd\""), "\"abcd\""},
      {expression("3 > 2 && 3 == 3.0"), "true"},
      {expression("'apple' < 'apples' || false"), "true"},
      {expression("1 / 0.0"), "null"},
      {expression("0.0 / 0.0"), "null"},
      {expression("max(3, 2.5, -1) + min(4, 9)"), "7"},
      {expression("(1, 2)"),
       "validation_failure: Validation error: expression returned an unsupported type"},
      {expression("   "),
       "validation_failure: Validation error: expression returned an unsupported type"},
      {expression("1 / 0"),
       "validation_failure: Validation error: invalid expression: division by zero"},
      {expression("5 % 0"),
       "validation_failure: Validation error: invalid expression: division by zero"},
      {expression("9223372036854775807 + 1"),
       "validation_failure: Validation error: invalid expression: integer overflow"},
      {expression("2 ** 63"),
       "validation_failure: Validation error: invalid expression: integer overflow"},
      {expression("-9223372036854775807 - 2"),
       "validation_failure: Validation error: invalid expression: integer overflow"},
      {expression("99999999999999999999"),
       "validation_failure: Validation error: invalid expression: integer literal "
       "99999999999999999999 out of range"},
      {expression("1 +"),
       "validation_failure: Validation error: invalid expression: unexpected end of expression"},
      {expression("2 $ 3"),
       "validation_failure: Validation error: invalid expression: unexpected character '$' at "
       "position 3"},
      {expression("foo(1)"),
       "validation_failure: Validation error: invalid expression: unknown identifier 'foo'"},
      {expression("true && 1"),
       "validation_failure: Validation error: invalid expression: expected a boolean, found "
       "integer"},
      {expression("1 < 'a'"),
       "validation_failure: Validation error: invalid expression: cannot compare integer and "
       "string"},
      {expression(deep),
       "validation_failure: Validation error: invalid expression: expression nested too deeply"},
      {kelvo::Json("2 + 2"),
       "validation_failure: Validation error: missing required 'expression' string argument"},
      {kelvo::Json::array({"2 + 2"}),
       "validation_failure: Validation error: missing required 'expression' string argument"},
      {kelvo::Json{{"expression", 42}},
       "validation_failure: Validation error: missing required 'expression' string argument"},
  };
  for (const auto& [arguments, reply] : cases) {
    const auto outcome = run_tool(*tool, arguments);
    EXPECT_EQ(outcome ? outcome->dump() : failure_of(outcome), reply) << arguments.dump();
  }
}

// A long flat chain must not count as nesting: 1 plus 200,000 further ones gives 200,001. Ten
// million leading minus signs do nest, one inside the other, and must be refused by the depth
// limit instead of using up the stack.
TEST(CalculatorTest, LongInputCostsBoundedTime) {
  std::string sum = "1";
  for (int i = 0; i < 200'000; ++i) sum += " + 1";
  EXPECT_EQ(std::get<std::int64_t>(evaluate_expression(sum)->value), 200'001);
  EXPECT_EQ(evaluate_expression(std::string(10'000'000, '-') + "1").error(),
            "expression nested too deeply");
}

}  // namespace
}  // namespace kelvo::builtin_tools
