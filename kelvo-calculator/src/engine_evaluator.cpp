// The last member of the chain: the engine, retried once on the text without
// its trailing operators, so that "12 * 3 +" already shows 36.

#include "engine.h"
#include "evaluator_chain.h"
#include "rates_suffix.h"

namespace kelvo::calculator {
namespace {

constexpr std::string_view kTrailingTrim = " +-*/^(,.";
constexpr int kMaxRetries = 2;

class EngineWithRetry final : public Evaluator {
 public:
  Verdict evaluate(std::string_view normalised, const EvalContext& context) const override {
    std::string_view candidate = normalised;
    for (int retries = 0;; ++retries) {
      if (auto answer = evaluate_engine(candidate, context.rates, candidate != normalised)) {
        if (answer->kind == CalcKind::Currency) add_rates_suffix(*answer, context);
        return Verdict::answer(std::move(*answer));
      }
      std::string_view shorter = candidate;
      while (!shorter.empty() && kTrailingTrim.find(shorter.back()) != std::string_view::npos) {
        shorter.remove_suffix(1);
      }
      if (shorter.empty() || shorter == candidate || retries >= kMaxRetries)
        return Verdict::no_answer();
      candidate = shorter;
    }
  }
};

}  // namespace

std::unique_ptr<const Evaluator> make_engine_evaluator() {
  return std::make_unique<EngineWithRetry>();
}

}  // namespace kelvo::calculator
