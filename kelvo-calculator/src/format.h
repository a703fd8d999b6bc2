#pragma once
// The canonical notation of answers: "." as decimal mark, "," between thousands.

#include <string>
#include <string_view>

namespace kelvo::calculator {

std::string group_thousands(std::string_view digits);
// Exactly two decimals: "1,234,567.89".
std::string format_money(double value);
// At most six decimals, no trailing zeros: "1,234.5", "2".
std::string format_number(double value);
// The engine's text for display: "approx. " becomes "≈ ", " / " becomes "/",
// long integer runs are grouped.
std::string beautify_engine_output(std::string_view text);

}  // namespace kelvo::calculator
