#pragma once
// Kitchen quantities between volume and weight for a named ingredient:
// "2 cups of flour in grams", "100 g of sugar to cups".

#include <optional>
#include <string_view>

#include "kelvo/calculator/calc_result.h"

namespace kelvo::calculator::cooking {

struct VolumeUnit {
  std::string_view singular;
  double millilitres;
  std::string_view plural;
};

struct WeightUnit {
  double grams;
  std::string_view label;
};

std::optional<VolumeUnit> volume_unit(std::string_view word);
std::optional<WeightUnit> weight_unit(std::string_view word);
std::optional<CalcResult> evaluate_cooking(std::string_view query);

}  // namespace kelvo::calculator::cooking
