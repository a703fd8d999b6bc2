#pragma once

#include "kelvo/calculator/calc_result.h"
#include "kelvo/calculator/eval_context.h"

namespace kelvo::calculator {

// " · rates 3 h old" after a currency answer's detail, when the table has an age.
void add_rates_suffix(CalcResult& answer, const EvalContext& context);

}  // namespace kelvo::calculator
