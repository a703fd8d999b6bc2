#pragma once
// A ratio in lowest terms: "ratio of 1920 to 1080" is "16 : 9".

#include <optional>
#include <string_view>

#include "kelvo/calculator/calc_result.h"

namespace kelvo::calculator::extras {

std::optional<CalcResult> evaluate_ratio(std::string_view query);

}  // namespace kelvo::calculator::extras
