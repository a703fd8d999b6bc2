#pragma once
// Reading the text of a number field: an optional sign, then decimal digits
// with an optional fraction and exponent, or inf, infinity or nan in any case.

#include <optional>
#include <string_view>

namespace kelvo::argument_model::detail {

// Nothing when the text is not such a number; out-of-range magnitudes read as
// infinity or zero.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace kelvo::argument_model::detail
