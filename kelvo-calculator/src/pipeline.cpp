#include "pipeline.h"

#include "evaluator_chain.h"
#include "kelvo/base/utf8.h"
#include "kelvo/calculator/number_format.h"
#include "normalize.h"
#include "text.h"

namespace kelvo::calculator {

namespace {

// Canonicalising keeps at least three bytes of every four (it drops the group
// points of "1.234.567"), and the gate refuses more than 256 bytes: a longer
// text cannot pass, so it is refused before it is copied or scanned.
constexpr std::size_t kLongestPassableQuery = 256 * 4 / 3 + 4;

}  // namespace

std::optional<CalcResult> evaluate_query(std::string_view query, const EvalContext& context) {
  if (text::trim(query).size() > kLongestPassableQuery) return std::nullopt;
  // Bad bytes become U+FFFD first: the Unicode-aware regular expressions refuse to match them.
  const std::string canonical = canonicalize_input(utf8::lossy(query), context.number_format);
  auto answer = evaluate_canonical(canonical, context);
  if (answer) {
    answer->value = localize_output(answer->value, context.number_format);
    answer->detail = localize_output(answer->detail, context.number_format);
  }
  return answer;
}

std::optional<CalcResult> evaluate_canonical(std::string_view canonical,
                                             const EvalContext& context) {
  if (!should_attempt(canonical)) return std::nullopt;
  const std::string normalised = normalize(canonical);
  if (normalised.empty()) return std::nullopt;
  for (const auto& evaluator : evaluator_chain()) {
    Verdict verdict = evaluator->evaluate(normalised, context);
    if (verdict.claimed()) return verdict.result();
  }
  return std::nullopt;
}

}  // namespace kelvo::calculator
