#pragma once
// Everyday percentage questions: a share, a discount, a tip, an amount plus or
// minus a percentage, what share one amount is of another, the change between
// two amounts, and an increase or decrease by a percentage.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/calculator/calc_result.h"

namespace kelvo::calculator::percent {

std::optional<CalcResult> evaluate_percent(std::string_view query);

// "1,500" -> 1500, "2.5K" -> 2500, "3b" -> 3e9; "k" -> none.
std::optional<double> num(std::string_view amount);
// "+50%", "-20%", "+33.33%"; a value that rounds to zero is "+0%".
std::string format_signed_pct(double value);

}  // namespace kelvo::calculator::percent
