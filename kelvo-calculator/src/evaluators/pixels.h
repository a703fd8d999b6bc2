#pragma once
// Print lengths to screen pixels at a density and back:
// "2 inches to px at 144 ppi", "300 px in cm at 300 dpi".

#include <optional>
#include <string_view>
#include <utility>

#include "kelvo/calculator/calc_result.h"

namespace kelvo::calculator::extras {

struct InchUnit {
  double inches;           // one unit in inches
  std::string_view label;  // "in", "cm", "mm", "pt"
};

std::optional<InchUnit> inch_unit(std::string_view word);
std::optional<CalcResult> evaluate_pixels(std::string_view query);

}  // namespace kelvo::calculator::extras
