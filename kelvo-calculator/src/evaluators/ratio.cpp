/*
 * Reduces "ratio of a to b" to lowest terms and adds the quotient as "x : 1". Both numbers are
 * scaled by one power of ten to drop their decimals, then divided by their greatest common
 * divisor. Zero operands and quotients that are not finite get no answer.
 */
#include "ratio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "bases.h"
#include "evaluator_chain.h"
#include "kelvo/base/regex.h"
#include "parse_number.h"
#include "text.h"

namespace kelvo::calculator::extras {
namespace {

const Regex& ratio_pattern() {
  static const Regex pattern(R"((?i)^ratio\s+of\s+(\d+(?:\.\d+)?)\s+to\s+(\d+(?:\.\d+)?)$)");
  return pattern;
}

std::size_t decimals_of(std::string_view number) {
  const auto point = number.find('.');
  return point == std::string_view::npos ? 0 : number.size() - point - 1;
}

std::int64_t saturating_int64(double value) {
  // Casting a double outside the integer range is undefined, so the ends are clamped first. The
  // upper literal is stored as 2^63, hence >=.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// "1.7778 : 1", "1.5 : 1", "2 : 1".
std::string quotient_text(double q) {
  // The tolerance absorbs rounding error, so a quotient that is whole in effect prints without
  // decimals.
  if (std::fabs(q - std::round(q)) < 1e-9)
    return std::to_string(saturating_int64(std::round(q))) + " : 1";
  // The largest double takes 309 digits before the point, so "%.4f" fits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.4f", q);
  std::string out = buf;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out + " : 1";
}

class RatioEvaluator final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view normalised, const EvalContext&) const override {
    return evaluate_ratio(normalised);
  }
};

}  // namespace

std::optional<CalcResult> evaluate_ratio(std::string_view query) {
  const auto m = ratio_pattern().search(text::trim(query));
  if (!m) return std::nullopt;
  const auto a = evaluators::parse_double(m->group(1));
  const auto b = evaluators::parse_double(m->group(2));
  if (!a || !b || *a <= 0 || *b <= 0 || !std::isfinite(*a / *b)) return std::nullopt;
  // The longer fraction sets the scale: 1.5 and 2.25 become 150 and 225, whose divisor 75 gives "2
  // : 3". Digits past the fourth decimal are not carried into the scaled numbers.
  const std::size_t decimals =
      std::min<std::size_t>(std::max(decimals_of(m->group(1)), decimals_of(m->group(2))), 4);
  const double scale = std::pow(10.0, static_cast<double>(decimals));
  const U128 big_a = evaluators::round_to_u128(*a * scale);
  const U128 big_b = evaluators::round_to_u128(*b * scale);
  U128 x = big_a, y = big_b;
  // Euclid's algorithm; x ends as the greatest common divisor.
  while (y != 0) {
    const U128 r = x % y;
    x = y;
    y = r;
  }
  // x is 0 only if both scaled numbers are 0; 1 then avoids a division by zero.
  const U128 divisor = x == 0 ? 1 : x;
  return CalcResult{to_radix(big_a / divisor, 10) + " : " + to_radix(big_b / divisor, 10),
                    quotient_text(*a / *b), CalcKind::Ratio};
}

}  // namespace kelvo::calculator::extras

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_ratio_evaluator() {
  return std::make_unique<extras::RatioEvaluator>();
}
}  // namespace kelvo::calculator
