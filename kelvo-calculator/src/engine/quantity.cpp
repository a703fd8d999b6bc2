/*
 * Does arithmetic on numbers with units. Values are kept in base units, and amount_in and
 * from_amount convert to and from the units shown. Sums, negation, powers and scaling by a plain
 * number work on the shown amount, so temperature scales with an offset behave as written; other
 * products and quotients work on base values and merge the unit lists. with_units drops the list
 * once the dimension cancels out.
 */
#include "engine/quantity.h"

#include <algorithm>

namespace kelvo::calculator::engine {
namespace {

Dimension dimension_of(const std::vector<UnitPower>& units) {
  Dimension d;
  for (const auto& u : units) d = d * u.unit.dimension.pow(u.power);
  return d;
}

const Interrupt& never() {
  struct Never final : Interrupt {
    bool fired() const override { return false; }
  };
  static const Never instance;
  return instance;
}

// A lone temperature scale with power one is read as a point on that scale.
const UnitDef* lone_affine(const std::vector<UnitPower>& units) {
  // The pointer leads into `units` and is valid only while that vector is unchanged. In °C^2 or
  // J/°C a degree is a plain step, so just the factor counts.
  if (units.size() == 1 && units[0].power == 1 && units[0].unit.affine()) return &units[0].unit;
  return nullptr;
}

Number scale_of(const std::vector<UnitPower>& units) {
  if (units.size() == 1 && units[0].power == 1) return units[0].unit.factor;
  Number scale = Number::integer(1);
  for (const auto& u : units) {
    scale = u.power == 1    ? scale * u.unit.factor
            : u.power == -1 ? scale / u.unit.factor
                            : scale * u.unit.factor.pow(Number::integer(u.power), never());
  }
  return scale;
}

// b's units folded into a's: the same unit, or one of the same dimension, adds
// its power to the one already there ("km/h * h" is "km", "km * m" is "km^2").
std::vector<UnitPower> merge(std::vector<UnitPower> a, const std::vector<UnitPower>& b, int sign) {
  for (const auto& u : b) {
    // The same name is tried first so that a unit cancels against itself before one that merely
    // shares its dimension. The value needs no change, as it is in base units: 1 km * 1 m is 1000
    // m^2, shown as 0.001 km^2.
    auto same = std::find_if(a.begin(), a.end(),
                             [&](const UnitPower& x) { return x.unit.name == u.unit.name; });
    if (same == a.end()) {
      same = std::find_if(a.begin(), a.end(),
                          [&](const UnitPower& x) { return x.unit.dimension == u.unit.dimension; });
    }
    if (same == a.end()) {
      a.push_back({u.unit, u.power * sign});
    } else {
      same->power += u.power * sign;
    }
  }
  a.erase(std::remove_if(a.begin(), a.end(), [](const UnitPower& u) { return u.power == 0; }),
          a.end());
  return a;
}

Quantity with_units(Number value, const Dimension& dimension, std::vector<UnitPower> units) {
  // Units can cancel without sharing a dimension: Hz * s leaves both in the list though nothing
  // remains to show.
  if (dimension.dimensionless()) units.clear();
  return Quantity{std::move(value), dimension, std::move(units)};
}

}  // namespace

Quantity Quantity::of_unit(const UnitDef& unit) {
  return from_amount(Number::integer(1), {{unit, 1}}, unit.dimension);
}

Number amount_in(const Quantity& q, const std::vector<UnitPower>& units) {
  if (const UnitDef* t = lone_affine(units)) return q.value / t->factor - t->offset;
  return q.value / scale_of(units);
}

Quantity from_amount(Number amount, std::vector<UnitPower> units, const Dimension& dimension) {
  // The offset is added before scaling: 50 °F is (50 + 459.67) * 5/9 = 283.15 K, and amount_in
  // undoes this in reverse order.
  Number value = lone_affine(units)
                     ? (amount + lone_affine(units)->offset) * lone_affine(units)->factor
                     : amount * scale_of(units);
  return with_units(std::move(value), dimension, std::move(units));
}

Quantity add(const Quantity& a, const Quantity& b, bool subtract) {
  if (!(a.dimension == b.dimension)) fail("incompatible units");
  const auto& units = a.units.empty() ? b.units : a.units;
  // Adding amounts rather than base values makes 20 °C + 5 °C give 25 °C, not the sum of two
  // absolute temperatures.
  const Number x = amount_in(a, units), y = amount_in(b, units);
  return from_amount(subtract ? x - y : x + y, units, a.dimension);
}

Quantity multiply(const Quantity& a, const Quantity& b) {
  // A plain factor scales in the units shown, so that "2 * 20 °C" is 40 °C.
  if (a.plain() && !b.plain())
    return from_amount(a.value * amount_in(b, b.units), b.units, b.dimension);
  if (b.plain() && !a.plain())
    return from_amount(amount_in(a, a.units) * b.value, a.units, a.dimension);
  auto units = merge(a.units, b.units, 1);
  const Dimension d = a.dimension * b.dimension;
  // The list is kept only when it multiplies out to the true dimension; otherwise the result
  // carries value and dimension without units.
  if (dimension_of(units) == d) return with_units(a.value * b.value, d, std::move(units));
  return with_units(a.value * b.value, d, {});
}

Quantity divide(const Quantity& a, const Quantity& b) {
  if (b.plain() && !a.plain())
    return from_amount(amount_in(a, a.units) / b.value, a.units, a.dimension);
  auto units = merge(a.units, b.units, -1);
  const Dimension d = a.dimension / b.dimension;
  if (dimension_of(units) == d) return with_units(a.value / b.value, d, std::move(units));
  return with_units(a.value / b.value, d, {});
}

Quantity negate(const Quantity& q) {
  if (q.units.empty()) return Quantity{-q.value, q.dimension, {}};
  return from_amount(-amount_in(q, q.units), q.units, q.dimension);
}

Quantity power(const Quantity& base, const Quantity& exponent, const Interrupt& interrupt) {
  if (!exponent.plain()) fail("exponent with a unit");
  if (base.plain()) return Quantity::number(base.value.pow(exponent.value, interrupt));
  // exact() comes before rational(), which throws on a float, and the bound of 64 lets the
  // exponent fit an int.
  if (!exponent.value.exact() || !exponent.value.is_integer() ||
      compare(exponent.value, Number::integer(64)) > 0 ||
      compare(exponent.value, Number::integer(-64)) < 0) {
    fail("unit raised to a non-integer power");
  }
  const int n = static_cast<int>(exponent.value.rational().get_num().get_si());
  std::vector<UnitPower> units = base.units;
  for (auto& u : units) u.power *= n;
  // (2 km)^2 raises the 2 and the km apart: 4 km^2, stored as 4000000. An exponent of 0 leaves no
  // dimension, so from_amount clears the units.
  const Number amount = amount_in(base, base.units).pow(exponent.value, interrupt);
  return from_amount(amount, std::move(units), base.dimension.pow(n));
}

}  // namespace kelvo::calculator::engine
