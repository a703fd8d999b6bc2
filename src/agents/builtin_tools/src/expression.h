#pragma once
// The calculator tool's expression language: integers (64-bit, overflow and
// division by zero are errors), floats, booleans, strings and tuples, with
// the usual precedence: "**" (right-associative, above unary minus on its
// left), "* / %", "+ -", comparisons, "&&", "||", then "," for tuples.
// "/" of two integers stays an integer when it divides exactly. Functions:
// abs, ceil, cos, exp, floor, ln, log (base 10), max, min, pow, round, sin,
// sqrt, tan; constants pi and e.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::builtin_tools {

struct ExpressionValue;
using ExpressionTuple = std::vector<ExpressionValue>;
struct EmptyValue {
  bool operator==(const EmptyValue&) const = default;
};

struct ExpressionValue {
  std::variant<EmptyValue, std::int64_t, double, bool, std::string, ExpressionTuple> value;
  bool operator==(const ExpressionValue&) const = default;
};

// Bounded in depth, so nesting cannot exhaust the stack.
inline constexpr int kMaxExpressionDepth = 200;

Expected<ExpressionValue, std::string> evaluate_expression(std::string_view text);

}  // namespace kelvo::builtin_tools
