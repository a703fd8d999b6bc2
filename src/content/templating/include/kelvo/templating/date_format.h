#pragma once
// Dates and times as template placeholders print them: a user's letter pattern
// ("YYYY-MM-DD", "h:mm a") turned into a strftime pattern, and a formatter of
// our own for that pattern. It never consults the locale: names are English,
// the day period is "AM" or "PM", and local time carries no zone name, so
// "%Z" prints the offset as +hh:mm.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::templating {

// One instant as a clock on the wall shows it.
struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;  // 0 is Sunday
  int yearday = 0;  // 0 is the first of January
  int utc_offset_seconds = 0;
  std::int64_t epoch_seconds = 0;
};

// In the system's time zone.
LocalDateTime local_date_time(std::chrono::system_clock::time_point instant);
// At a fixed offset east of UTC.
LocalDateTime date_time_at_offset(std::chrono::system_clock::time_point instant,
                                  int utc_offset_seconds);

// Letter tokens become conversions, text in single quotes is copied without
// its quotes, a "%" conversion written directly stays; everything else is
// copied as it stands. Never fails.
std::string convert_date_format(std::string_view pattern);

// strftime's conversions in the C locale, the "-" flag (no padding), "%3f"
// (milliseconds), "%z" as +hhmm and "%Z" as +hh:mm. A conversion it does not
// know ("%Q", "%-%", a "%" at the very end) is copied as written, so
// "%-%-d" prints "%-%-d".
std::string format_date_time(std::string_view strftime_pattern, const LocalDateTime& when);

}  // namespace kelvo::templating
