#pragma once
// Calendar questions in plain English: days until, since or between dates,
// weeks until a date, a date some days, weeks, months or years away, a
// weekday, working days and hours of a year, and clock and date arithmetic.

#include <chrono>
#include <optional>
#include <string_view>

#include "date_token.h"
#include "kelvo/calculator/calc_result.h"

namespace kelvo::calculator::dates {

std::optional<CalcResult> evaluate_date(std::string_view input,
                                        std::chrono::local_time<std::chrono::microseconds> now);

// A date as an answer: "Fri, 25 Dec 2026" with "in 11 days", "today", ...
CalcResult date_result(Day day, Day today);

}  // namespace kelvo::calculator::dates
