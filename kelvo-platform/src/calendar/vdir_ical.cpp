/*
 * Converts between libical times and seconds since 1970, in both directions by the same split:
 * dates and floating times go through the system's local zone, others through their own zone or
 * UTC.
 */
#include "vdir_ical.h"

#include <cmath>
#include <ctime>

namespace kelvo::platform::calendar::vdir {

double seconds_of(const icaltimetype& time) {
  if (time.is_date || (!icaltime_is_utc(time) && time.zone == nullptr)) {
    std::tm local{};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    // A date leaves the clock fields at zero and so means local midnight.
    if (!time.is_date) {
      local.tm_hour = time.hour;
      local.tm_min = time.minute;
      local.tm_sec = time.second;
    }
    // Lets mktime work out whether summer time applies; a fixed 0 would put summer times off by
    // the shift.
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local));
  }
  return static_cast<double>(icaltime_as_timet_with_zone(time, time.zone));
}

icaltimetype time_like(double seconds, const icaltimetype& like) {
  // Rounds down before 1970 too: -0.5 becomes -1, where a plain cast would give 0.
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  if (like.is_date || (!icaltime_is_utc(like) && like.zone == nullptr)) {
    std::tm local{};
    localtime_r(&whole, &local);
    icaltimetype time = like.is_date ? icaltime_null_date() : icaltime_null_time();
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    if (!like.is_date) {
      time.hour = local.tm_hour;
      time.minute = local.tm_min;
      time.second = local.tm_sec;
    }
    return time;
  }
  const icaltimezone* zone = like.zone ? like.zone : icaltimezone_get_utc_timezone();
  return icaltime_from_timet_with_zone(whole, 0, const_cast<icaltimezone*>(zone));
}

}  // namespace kelvo::platform::calendar::vdir
