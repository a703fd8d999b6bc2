#pragma once
// The members of the evaluation chain. Each gets the normalised query and the
// context, in a fixed order; the first that claims the text ends the chain.

#include <optional>
#include <string_view>

#include "kelvo/calculator/calc_result.h"
#include "kelvo/calculator/eval_context.h"

namespace kelvo::calculator {

// What an evaluator makes of a text: not its kind (the chain goes on), or its
// final word, which may be that there is no answer at all.
class Verdict {
 public:
  static Verdict pass() { return Verdict(false, std::nullopt); }
  static Verdict answer(CalcResult result) { return Verdict(true, std::move(result)); }
  static Verdict no_answer() { return Verdict(true, std::nullopt); }

  bool claimed() const { return claimed_; }
  const std::optional<CalcResult>& result() const { return result_; }

 private:
  Verdict(bool claimed, std::optional<CalcResult> result)
      : claimed_(claimed), result_(std::move(result)) {}
  bool claimed_;
  std::optional<CalcResult> result_;
};

class Evaluator {
 public:
  virtual ~Evaluator() = default;
  virtual Verdict evaluate(std::string_view normalised, const EvalContext& context) const = 0;
};

// Most evaluators answer or pass: no answer lets the chain go on.
class AnsweringEvaluator : public Evaluator {
 public:
  Verdict evaluate(std::string_view normalised, const EvalContext& context) const final {
    auto result = answer(normalised, context);
    return result ? Verdict::answer(std::move(*result)) : Verdict::pass();
  }

 protected:
  virtual std::optional<CalcResult> answer(std::string_view normalised,
                                           const EvalContext& context) const = 0;
};

}  // namespace kelvo::calculator
