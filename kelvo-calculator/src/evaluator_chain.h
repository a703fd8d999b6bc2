#pragma once
// The fixed order of the evaluators. Adding one is its own file with a
// make_... function declared here, and one line in evaluator_chain.cpp.

#include <memory>
#include <vector>

#include "evaluator.h"

namespace kelvo::calculator {

std::unique_ptr<const Evaluator> make_color_evaluator();
std::unique_ptr<const Evaluator> make_bases_evaluator();
std::unique_ptr<const Evaluator> make_percent_evaluator();
std::unique_ptr<const Evaluator> make_ratio_evaluator();
std::unique_ptr<const Evaluator> make_cooking_evaluator();
std::unique_ptr<const Evaluator> make_pixels_evaluator();
std::unique_ptr<const Evaluator> make_date_evaluator();
std::unique_ptr<const Evaluator> make_time_zone_evaluator();
std::unique_ptr<const Evaluator> make_timespan_evaluator();
std::unique_ptr<const Evaluator> make_implicit_currency_evaluator();
std::unique_ptr<const Evaluator> make_rate_unit_currency_evaluator();
std::unique_ptr<const Evaluator> make_engine_evaluator();

// Built once on first use, shared read-only by every evaluation.
const std::vector<std::unique_ptr<const Evaluator>>& evaluator_chain();

}  // namespace kelvo::calculator
