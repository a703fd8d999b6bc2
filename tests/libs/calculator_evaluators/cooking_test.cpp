/*
 * Checks conversions between the volume and the weight of an ingredient, which need its density.
 * Expected answers run through evaluate_query, and refusals call evaluate_cooking directly, so
 * that the engine cannot step in with an answer of its own.
 */
#include "cooking.h"

#include "evaluator_cases.h"

namespace kelvo::calculator {
namespace {

CalcResult measure(std::string value, std::string detail) {
  return testing::answer(value, detail, CalcKind::Unit);
}

// The detail shows a rounded density: 125 g of flour in a cup of 236.588 ml is 0.5283 g/ml. Case
// and a hyphen do not matter for finding the ingredient, but the detail keeps the hyphen as typed,
// in lower case.
TEST(Cooking, VolumeAndWeight) {
  testing::expect_cases(
      {
          {"1 cup of flour in grams", measure("125 g", "flour \u2248 0.5283 g/ml")},
          {"100 g of sugar to cups", measure("0.5 cups", "sugar \u2248 0.8454 g/ml")},
          {"236.588 g of water in cups", measure("1 cup", "water \u2248 1 g/ml")},
          {"1 lb of butter in cups", measure("2 cups", "butter \u2248 0.9586 g/ml")},
          {"2 tbsp of butter in grams", measure("28.3 g", "butter \u2248 0.9586 g/ml")},
          {"1 cup of water in ounces", measure("8.35 oz", "water \u2248 1 g/ml")},
          {"3 tsp of salt in g", measure("18 g", "salt \u2248 1.217 g/ml")},
          {"2 Cups of All-Purpose Flour in Grams",
           measure("250 g", "all-purpose flour \u2248 0.5283 g/ml")},
          {"2 cups of all purpose flour in grams",
           measure("250 g", "all purpose flour \u2248 0.5283 g/ml")},
          {"2cups of rice in g", measure("402.2 g", "rice \u2248 0.85 g/ml")},
          {"1 l of honey as kg", measure("1.42 kg", "honey \u2248 1.42 g/ml")},
          {"500 g of oats to l", measure("1.22 l", "oats \u2248 0.41 g/ml")},
      },
      testing::context());
}

TEST(Cooking, DeclinesOtherConversions) {
  // In turn: an ingredient without a density, volume to volume, weight to weight, and a unit of
  // length on either side.
  for (const char* q :
       {"1 cup of chocolate in grams", "1 cup of milk in liters", "1 kg of flour in pounds",
        "1 furlong of flour in grams", "1 cup of flour in furlongs"}) {
    EXPECT_EQ(cooking::evaluate_cooking(q), std::nullopt) << q;
  }
}

}  // namespace
}  // namespace kelvo::calculator
