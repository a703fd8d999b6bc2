// "100 EUR" into the preferred currency, and "5 EUR/kg in USD" per the same unit.

#include "engine.h"
#include "evaluator_chain.h"
#include "kelvo/base/regex.h"
#include "pipeline.h"
#include "rates_suffix.h"
#include "text.h"

namespace kelvo::calculator {
namespace {

// Takes point-form amounts with optional grouping commas, and the space may be absent:
// "1,250.50EUR" gives "1,250.50" and "EUR". The anchors reject text with anything before or after.
const Regex& implicit_currency_pattern() {
  static const Regex pattern(R"(^(\d[\d,]*(?:\.\d+)?)\s*([A-Z]{3,4})$)");
  return pattern;
}

// For "5 EUR/kg in USD" the groups are "5 EUR/kg", "kg" and "USD". The unit is letters only, so "5
// EUR/m2 in USD" does not match.
const Regex& rate_unit_pattern() {
  static const Regex pattern(R"(^(.+?/\s*([a-zA-Z]+))\s+(?:in|to)\s+([A-Z]{3,4})$)");
  return pattern;
}

// An empty answer passes through untouched, so a failed conversion never gains a rates note.
std::optional<CalcResult> with_suffix(std::optional<CalcResult> answer,
                                      const EvalContext& context) {
  if (answer) add_rates_suffix(*answer, context);
  return answer;
}

class ImplicitCurrency final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view text,
                                   const EvalContext& context) const override {
    return implicit_currency(text, context);
  }
};

class RateUnitCurrency final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view text,
                                   const EvalContext& context) const override {
    return rate_unit_currency(text, context);
  }
};

}  // namespace

// An age of "3 h" appends "rates 3 h old" after a middle dot; without an age the detail stays as
// it was.
void add_rates_suffix(CalcResult& answer, const EvalContext& context) {
  if (context.rates_age) answer.detail += " \u00B7 rates " + *context.rates_age + " old";
}

std::optional<CalcResult> implicit_currency(std::string_view normalised,
                                            const EvalContext& context) {
  const auto m = implicit_currency_pattern().search(normalised);
  if (!m) return std::nullopt;
  const std::string preferred = text::ascii_upper(text::trim(context.preferred_currency));
  // An amount already in the preferred currency gives no answer here, so "100 USD" is not
  // converted to itself.
  if (preferred.size() != 3 || m->group(2) == preferred) return std::nullopt;
  // With USD preferred, "100 EUR" becomes "100 EUR to USD", an explicit conversion for the engine.
  const std::string expression =
      std::string(m->group(1)) + " " + std::string(m->group(2)) + " to " + preferred;
  return with_suffix(evaluate_engine(expression, context.rates, false), context);
}

// The target comes from the query itself, so the preferred currency plays no part.
std::optional<CalcResult> rate_unit_currency(std::string_view normalised,
                                             const EvalContext& context) {
  const auto m = rate_unit_pattern().search(normalised);
  if (!m) return std::nullopt;
  // Repeating the unit on the target keeps both sides a price per unit: "5 EUR/kg in USD" becomes
  // "5 EUR/kg to USD/kg".
  const std::string expression =
      std::string(m->group(1)) + " to " + std::string(m->group(3)) + "/" + std::string(m->group(2));
  return with_suffix(evaluate_engine(expression, context.rates, false), context);
}

std::unique_ptr<const Evaluator> make_implicit_currency_evaluator() {
  return std::make_unique<ImplicitCurrency>();
}
std::unique_ptr<const Evaluator> make_rate_unit_currency_evaluator() {
  return std::make_unique<RateUnitCurrency>();
}

}  // namespace kelvo::calculator
