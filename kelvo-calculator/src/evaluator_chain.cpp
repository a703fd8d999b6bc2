#include "evaluator_chain.h"

namespace kelvo::calculator {

const std::vector<std::unique_ptr<const Evaluator>>& evaluator_chain() {
  static const auto chain = [] {
    std::vector<std::unique_ptr<const Evaluator>> c;
    // The specialised evaluators come first, in this order: colours, number
    // bases, percentages, ratios, cooking measures, pixels, dates, time zones,
    // time spans (a time span that matches ends the chain, answered or not).
    c.push_back(make_color_evaluator());
    c.push_back(make_bases_evaluator());
    c.push_back(make_percent_evaluator());
    c.push_back(make_ratio_evaluator());
    c.push_back(make_cooking_evaluator());
    c.push_back(make_pixels_evaluator());
    c.push_back(make_date_evaluator());
    c.push_back(make_time_zone_evaluator());
    c.push_back(make_timespan_evaluator());
    c.push_back(make_implicit_currency_evaluator());
    c.push_back(make_rate_unit_currency_evaluator());
    c.push_back(make_engine_evaluator());
    return c;
  }();
  return chain;
}

}  // namespace kelvo::calculator
