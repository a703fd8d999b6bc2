/*
 * Writes a duration expression as days, hours, minutes and seconds. The pattern strips the
 * trailing "to timespan" wording, the engine converts what is left to seconds, and the first piece
 * of its output is read as a number and formatted. A query of another form is passed on, while one
 * that matches but cannot be computed ends with no answer.
 */
#include "timespan.h"

#include <cmath>
#include <cstdint>

#include "engine.h"
#include "evaluator_chain.h"
#include "kelvo/base/regex.h"
#include "parse_number.h"
#include "text.h"

namespace kelvo::calculator::extras {
namespace {

const Regex& timespan_pattern() {
  static const Regex pattern(
      R"((?i)^(.+?)\s+(?:to|in|as)\s+(?:timespan|hours?\s+and\s+min(?:ute)?s?)$)");
  return pattern;
}

// The first white-space separated piece of the engine's text, as seconds.
std::optional<double> leading_number(std::string_view output) {
  // unicode_space_at() yields the width of the space at an index, or 0 if there is none, so a
  // space of several bytes is skipped whole.
  std::size_t i = 0;
  while (i < output.size() && text::unicode_space_at(output, i) != 0)
    i += text::unicode_space_at(output, i);
  std::size_t end = i;
  while (end < output.size() && text::unicode_space_at(output, end) == 0) ++end;
  if (end == i) return std::nullopt;
  return evaluators::parse_double(output.substr(i, end - i));
}

// Claims every text of the time-span form: once it matches, the chain ends.
class TimespanEvaluator final : public Evaluator {
 public:
  Verdict evaluate(std::string_view normalised, const EvalContext& context) const override {
    const auto inner = timespan_inner(normalised);
    if (!inner) return Verdict::pass();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    // The parentheses make the conversion apply to the whole expression, as in "1 h + 30 min".
    const auto output =
        evaluate_engine_raw("(" + std::string(*inner) + ") to seconds", context.rates);
#pragma GCC diagnostic pop
    if (!output) return Verdict::no_answer();
    const auto seconds = leading_number(*output);
    if (!seconds) return Verdict::no_answer();
    return Verdict::answer(
        CalcResult{format_seconds(*seconds), std::string(*inner), CalcKind::Unit});
  }
};

}  // namespace

std::optional<std::string_view> timespan_inner(std::string_view query) {
  const auto m = timespan_pattern().search(text::trim(query));
  if (!m) return std::nullopt;
  return m->group(1);
}

std::string format_seconds(double seconds) {
  // The sign is dropped: -61 reads like 61.
  const double rounded = std::fabs(std::round(seconds));
  std::uint64_t s = 0;
  // The literal is stored as 2^64, the first value the cast could not hold; it and anything
  // larger, infinity included, saturate.
  if (rounded >= 18446744073709551615.0) {
    s = UINT64_MAX;
  } else if (rounded > 0) {
    s = static_cast<std::uint64_t>(rounded);  // not-a-number stays 0
  }
  if (s == 0) return "0 s";
  struct Part {
    std::uint64_t amount;
    const char* unit;
  };
  // For 100000: 1 d, then 13600 / 3600 = 3 h, 2800 / 60 = 46 min and 40 s. Taking remainders of s
  // directly works because each unit divides the next larger one.
  const Part parts[] = {
      {s / 86400, " d"}, {s % 86400 / 3600, " h"}, {s % 3600 / 60, " min"}, {s % 60, " s"}};
  std::string out;
  int written = 0;
  for (const auto& part : parts) {
    // Zero parts are skipped and do not use up one of the two places: 86405 is "1 d 5 s".
    if (part.amount == 0) continue;
    if (written++ != 0) out += ' ';
    out += std::to_string(part.amount) + part.unit;
    if (written == 2) break;
  }
  return out;
}

}  // namespace kelvo::calculator::extras

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_timespan_evaluator() {
  return std::make_unique<extras::TimespanEvaluator>();
}
}  // namespace kelvo::calculator
