#pragma once
// The clock in other places: the time in a city, country, airport or zone
// abbreviation, the time some hours or minutes from now, the difference to
// the local zone, and a clock time converted from one place to another.

#include <chrono>
#include <optional>
#include <string_view>

#include "kelvo/calculator/calc_result.h"
#include "zone_lookup.h"

namespace kelvo::calculator::timezone {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// `local_zone` null: the forms that need the local zone give no answer.
std::optional<CalcResult> evaluate_time(std::string_view query, Instant now, Zone local_zone);

// The current time in `zone`: "23:15" with "Mon, 3 Mar · Asia/Kolkata (UTC+5:30)".
CalcResult city_result(Zone zone, Instant now);

}  // namespace kelvo::calculator::timezone
