#pragma once
// Numbers captured by the evaluators' patterns, read without the C locale and
// only when the whole text is the number.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::calculator::evaluators {

// A finite decimal floating-point number ("2.5", "100", "-3"); out of range is none.
std::optional<double> parse_double(std::string_view text);
// ASCII decimal digits only, within the type's range.
std::optional<std::int64_t> parse_int64(std::string_view digits);
std::optional<std::uint64_t> parse_uint64(std::string_view digits);

// Halves away from zero, then clamped into the unsigned 128-bit range.
unsigned __int128 round_to_u128(double value);

}  // namespace kelvo::calculator::evaluators
