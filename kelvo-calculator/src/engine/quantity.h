#pragma once
// A value of the engine: a number in base units, its dimension, and the units
// it is shown in (the units the user wrote, merged as the arithmetic goes).

#include <vector>

#include "engine/number.h"
#include "engine/units.h"

namespace kelvo::calculator::engine {

struct UnitPower {
  UnitDef unit;
  int power = 1;
};

struct Quantity {
  Number value;  // in base units
  Dimension dimension;
  std::vector<UnitPower> units;  // empty for a plain number

  static Quantity number(Number n) { return Quantity{std::move(n), {}, {}}; }
  // One of `unit`: what a unit named without a number stands for.
  static Quantity of_unit(const UnitDef& unit);
  bool plain() const { return dimension.dimensionless() && units.empty(); }
};

// The number that `q` amounts to in `units`, which must have q's dimension.
Number amount_in(const Quantity& q, const std::vector<UnitPower>& units);
// The quantity of `amount` times `units`.
Quantity from_amount(Number amount, std::vector<UnitPower> units, const Dimension& dimension);

Quantity add(const Quantity& a, const Quantity& b, bool subtract);
Quantity multiply(const Quantity& a, const Quantity& b);
Quantity divide(const Quantity& a, const Quantity& b);
Quantity negate(const Quantity& q);
Quantity power(const Quantity& base, const Quantity& exponent, const Interrupt& interrupt);

}  // namespace kelvo::calculator::engine
