#pragma once
// Reading one date out of a query ("christmas", "dec 25th", "next friday",
// "2026-12-25") and the calendar arithmetic of the date evaluator. Dates are
// proleptic Gregorian days from 1 January 0000 to 31 December 9999.

#include <date/date.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::calculator::dates {

using Day = date::sys_days;

// The day, when it exists and lies in the supported range.
std::optional<Day> make_day(std::int64_t year, unsigned month, unsigned day);
std::optional<Day> add_days(Day from, std::int64_t count);
// Whole days from `from` to `to`.
std::int64_t days_between(Day from, Day to);

std::optional<unsigned> month_from_name(std::string_view text);
std::optional<date::weekday> weekday_from_name(std::string_view text);
// "25th" -> "25"; anything else unchanged.
std::string_view strip_ordinal(std::string_view text);

// The next month/day on or after `from` (the last on or before it with `past`),
// within five years.
std::optional<Day> rolled_date(unsigned month, unsigned day, Day from, bool past);
// Days, weeks, months or years; a month end is kept within the target month.
std::optional<Day> add_units(Day from, std::int64_t count, std::string_view unit);

struct DateToken {
  Day day;
  bool yearly = false;  // a holiday or a month and day without a year: rolled, not fixed
};

// `roll_from` is where yearly dates roll from (today, for a lone date);
// relative words always count from `today`.
std::optional<DateToken> read_date_token(std::string_view token, Day today, bool past,
                                         Day roll_from);
inline std::optional<Day> parse_date_token(std::string_view token, Day today, bool past) {
  const auto read = read_date_token(token, today, past, today);
  return read ? std::optional<Day>(read->day) : std::nullopt;
}

}  // namespace kelvo::calculator::dates
