/*
 * Checks the typed parts of a clock time and folds an am/pm marker into a 24-hour value, returning
 * nothing for parts that make no time.
 */
#include "clock_time.h"

#include "parse_number.h"
#include "text.h"

#include "kelvo/base/ascii.h"

namespace kelvo::calculator::calendar {

std::optional<ClockTime> read_clock(std::string_view hour, std::optional<std::string_view> minute,
                                    std::optional<std::string_view> marker) {
  if (!minute && !marker) return std::nullopt;
  const auto h = evaluators::parse_uint64(hour);
  const auto m = minute ? evaluators::parse_uint64(*minute) : std::optional<std::uint64_t>(0);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  ClockTime clock{static_cast<unsigned>(*h), static_cast<unsigned>(*m)};
  if (marker) {
    if (clock.hour > 12) return std::nullopt;
    // A marker other than "pm", in any letter case, is taken as "am".
    const bool pm = ascii::iequals(*marker, "pm");
    // Twelve is the exception to adding 12: "12am" is hour 0 and "12pm" stays 12, while "5pm"
    // becomes 17.
    if (clock.hour == 12) {
      clock.hour = pm ? 12 : 0;
    } else if (pm) {
      clock.hour += 12;
    }
  }
  return clock;
}

}  // namespace kelvo::calculator::calendar
