#pragma once
// How the engine writes its answers: exact values in full ("1.5", "1024"),
// others to ten significant digits behind "approx. ", units after a space.

#include <string>
#include <vector>

#include "engine/quantity.h"

namespace kelvo::calculator::engine {

std::string format_quantity(const Quantity& q, const std::vector<UnitPower>& units);
// "0xff", "0b101", "0o17"; the value must be a plain integer.
std::string format_in_base(const Quantity& q, int base);
std::string format_units(const std::vector<UnitPower>& units);

}  // namespace kelvo::calculator::engine
