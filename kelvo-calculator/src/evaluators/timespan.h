#pragma once
// Durations written out in days, hours, minutes and seconds:
// "100000 seconds to timespan" is "1 d 3 h".

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::calculator::extras {

// The duration expression of "<expression> to timespan" or
// "<expression> in hours and minutes".
std::optional<std::string_view> timespan_inner(std::string_view query);
// At most two units, largest first: 90061 is "1 d 1 h", 61 is "1 min 1 s".
std::string format_seconds(double seconds);

}  // namespace kelvo::calculator::extras
