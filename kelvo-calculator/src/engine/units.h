#pragma once
// The unit catalogue: every unit a factor onto the base units of its dimension
// (metre, kilogram, second, kelvin, bit, US dollar, turn: the turn
// keeps degrees exact), SI and binary
// prefixes where they are customary.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/number.h"

namespace kelvo::calculator::engine {

enum class BaseDimension { Length, Mass, Time, Temperature, Data, Currency, Angle, Count };

struct Dimension {
  std::array<std::int8_t, static_cast<std::size_t>(BaseDimension::Count)> exponents{};

  static Dimension of(BaseDimension base) {
    Dimension d;
    d.exponents[static_cast<std::size_t>(base)] = 1;
    return d;
  }
  bool dimensionless() const;
  Dimension operator*(const Dimension& other) const;
  Dimension operator/(const Dimension& other) const;
  Dimension pow(int n) const;
  friend bool operator==(const Dimension&, const Dimension&) = default;
};

struct UnitDef {
  std::string name;  // as the user wrote it; the name shown in answers
  Number factor;     // base units per one of this unit
  Number offset;     // added before scaling: only the temperature scales have one
  Dimension dimension;
  bool affine() const { return !offset.is_zero(); }
};

// A unit of the fixed catalogue, with or without a prefix.
std::optional<UnitDef> find_catalogue_unit(std::string_view name);
// Whether the catalogue knows `name`, prefixes included.
bool is_unit_name(std::string_view name);

}  // namespace kelvo::calculator::engine
