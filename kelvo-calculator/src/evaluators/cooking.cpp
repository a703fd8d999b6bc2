/*
 * Converts a kitchen amount of a named ingredient between volume and weight. The query is split by
 * one pattern, its unit words and ingredient are looked up in fixed tables, and the density links
 * millilitres to grams. An unknown ingredient, an unknown unit, or two units of the same sort
 * yields nothing, and the evaluator passes.
 */
#include "cooking.h"

#include <array>
#include <cmath>
#include <string>

#include "evaluator_chain.h"
#include "format.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/regex.h"
#include "parse_number.h"
#include "text.h"

namespace kelvo::calculator::cooking {
namespace {

// The word "of" is required, so a plain unit conversion does not match. The ingredient may hold
// spaces and hyphens, as in "all-purpose flour".
const Regex& cooking_pattern() {
  static const Regex pattern(
      R"((?i)^(\d+(?:\.\d+)?)\s*([a-z]+)\s+of\s+([a-z][a-z\- ]*?)\s+(?:in|to|as)\s+([a-z]+)$)");
  return pattern;
}

template <class Unit>
struct Named {
  std::string_view word;
  Unit unit;
};

// Size in millilitres stands between the singular and plural labels; the cup alone has two
// different ones.
constexpr VolumeUnit kMl{"ml", 1.0, "ml"}, kLitre{"l", 1000.0, "l"}, kTsp{"tsp", 4.92892, "tsp"},
    kTbsp{"tbsp", 14.7868, "tbsp"}, kCup{"cup", 236.588, "cups"};

constexpr auto kVolumeUnits = std::to_array<Named<VolumeUnit>>({
    {"ml", kMl},
    {"milliliter", kMl},
    {"millilitre", kMl},
    {"milliliters", kMl},
    {"millilitres", kMl},
    {"l", kLitre},
    {"liter", kLitre},
    {"litre", kLitre},
    {"liters", kLitre},
    {"litres", kLitre},
    {"tsp", kTsp},
    {"teaspoon", kTsp},
    {"teaspoons", kTsp},
    {"tbsp", kTbsp},
    {"tablespoon", kTbsp},
    {"tablespoons", kTbsp},
    {"cup", kCup},
    {"cups", kCup},
});

// Size in grams, then the label, which serves for one and for many.
constexpr WeightUnit kGram{1.0, "g"}, kKilogram{1000.0, "kg"}, kOunce{28.3495, "oz"},
    kPound{453.592, "lb"};

constexpr auto kWeightUnits = std::to_array<Named<WeightUnit>>({
    {"g", kGram},
    {"gram", kGram},
    {"grams", kGram},
    {"kg", kKilogram},
    {"kilogram", kKilogram},
    {"kilograms", kKilogram},
    {"oz", kOunce},
    {"ounce", kOunce},
    {"ounces", kOunce},
    {"lb", kPound},
    {"lbs", kPound},
    {"pound", kPound},
    {"pounds", kPound},
});

// Grams per millilitre.
constexpr auto kDensities = std::to_array<Named<double>>({
    {"water", 1.0},
    {"milk", 1.03},
    {"cream", 1.01},
    {"yogurt", 1.03},
    {"yoghurt", 1.03},
    {"butter", 0.9586},
    {"oil", 0.92},
    {"olive oil", 0.92},
    {"vegetable oil", 0.92},
    {"sunflower oil", 0.92},
    {"honey", 1.42},
    {"syrup", 1.32},
    {"maple syrup", 1.32},
    {"flour", 0.5283},
    {"plain flour", 0.5283},
    {"all purpose flour", 0.5283},
    {"all-purpose flour", 0.5283},
    {"sugar", 0.8454},
    {"granulated sugar", 0.8454},
    {"brown sugar", 0.93},
    {"icing sugar", 0.56},
    {"powdered sugar", 0.56},
    {"cocoa", 0.52},
    {"cocoa powder", 0.52},
    {"peanut butter", 1.09},
    {"rice", 0.85},
    {"salt", 1.217},
    {"oats", 0.41},
    {"rolled oats", 0.41},
});

// Compares exactly, so the word must already be in lower case like the table entries.
template <class Unit, std::size_t N>
std::optional<Unit> find(const std::array<Named<Unit>, N>& table, std::string_view word) {
  for (const auto& entry : table) {
    if (entry.word == word) return entry.unit;
  }
  return std::nullopt;
}

// One decimal from 10 upwards, two below.
double kitchen_round(double value) {
  // The step is chosen from the unrounded value: 12.34 gives 12.3 and 3.456 gives 3.46.
  const double step = std::fabs(value) >= 10 ? 10 : 100;
  return std::round(value * step) / step;
}

class CookingEvaluator final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view normalised, const EvalContext&) const override {
    return evaluate_cooking(normalised);
  }
};

}  // namespace

std::optional<VolumeUnit> volume_unit(std::string_view word) {
  return find(kVolumeUnits, ascii::lower(word));
}
std::optional<WeightUnit> weight_unit(std::string_view word) {
  return find(kWeightUnits, ascii::lower(word));
}

std::optional<CalcResult> evaluate_cooking(std::string_view query) {
  const auto m = cooking_pattern().search(text::trim(query));
  if (!m) return std::nullopt;
  const auto amount = evaluators::parse_double(m->group(1));
  if (!amount) return std::nullopt;
  // Copied into its own string because the lowered text is a temporary that ends with this
  // statement, and the supporting line still needs the name.
  const std::string ingredient(text::trim(ascii::lower(m->group(3))));
  const auto density = find(kDensities, ingredient);
  if (!density) return std::nullopt;

  // Both units are tried in both tables. No word stands in both, so at most one of the two
  // branches below can apply.
  const auto from_volume = volume_unit(m->group(2)), to_volume = volume_unit(m->group(4));
  const auto from_weight = weight_unit(m->group(2)), to_weight = weight_unit(m->group(4));
  double result = 0;
  std::string_view label;
  if (from_volume && to_weight) {
    // Amount to millilitres, times density to grams, then to the target: 2 cups of flour are
    // 473.176 ml, times 0.5283 about 249.98 g, rounded to 250.
    result = *density * (*amount * from_volume->millilitres) / to_weight->grams;
    label = to_weight->label;
  } else if (from_weight && to_volume) {
    // The same path backwards, dividing by the density: 250 g of flour are about 473.2 ml, or 2
    // cups.
    result = *amount * from_weight->grams / *density / to_volume->millilitres;
    // Decided on the rounded value so that label and number agree: 125 g of flour come to 1.00008
    // cups and read "cup".
    label = kitchen_round(result) == 1 ? to_volume->singular : to_volume->plural;
  } else {
    return std::nullopt;
  }
  // The pattern sets no limit on the digits of the amount, so a huge one can overflow to infinity.
  if (!std::isfinite(result)) return std::nullopt;
  return CalcResult{format_number(kitchen_round(result)) + " " + std::string(label),
                    ingredient + " \u2248 " + text::shortest_decimal(*density) + " g/ml",
                    CalcKind::Unit};
}

}  // namespace kelvo::calculator::cooking

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_cooking_evaluator() {
  return std::make_unique<cooking::CookingEvaluator>();
}
}  // namespace kelvo::calculator
