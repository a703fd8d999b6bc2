#pragma once
// Whole numbers between decimal, hexadecimal, binary and octal: "0xff",
// "255 to hex", "0b1010 to dec".

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/calculator/calc_result.h"

namespace kelvo::calculator::extras {

using U128 = unsigned __int128;

// "0x1F", "0b101", "0o17" or decimal digits; none above 2^128 - 1.
std::optional<U128> parse_literal(std::string_view text);
// Digits in base 2 to 16, upper-case letters, no prefix.
std::string to_radix(U128 value, unsigned radix);
std::optional<CalcResult> evaluate_bases(std::string_view query);

}  // namespace kelvo::calculator::extras
