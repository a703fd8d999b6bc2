#include <ctime>

#include "kelvo/templating/date_format.h"

namespace kelvo::templating {

namespace {

LocalDateTime from_tm(const std::tm& fields, std::int64_t epoch_seconds, int millisecond,
                      int utc_offset_seconds) {
  LocalDateTime out;
  out.year = fields.tm_year + 1900;
  out.month = fields.tm_mon + 1;
  out.day = fields.tm_mday;
  out.hour = fields.tm_hour;
  out.minute = fields.tm_min;
  out.second = fields.tm_sec;
  out.millisecond = millisecond;
  out.weekday = fields.tm_wday;
  out.yearday = fields.tm_yday;
  out.utc_offset_seconds = utc_offset_seconds;
  out.epoch_seconds = epoch_seconds;
  return out;
}

// Whole seconds rounded down, so an instant before the epoch keeps a
// millisecond part in 0..999.
std::pair<std::int64_t, int> split(std::chrono::system_clock::time_point instant) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  std::int64_t seconds = millis / 1000;
  int rest = static_cast<int>(millis % 1000);
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return {seconds, rest};
}

}  // namespace

LocalDateTime local_date_time(std::chrono::system_clock::time_point instant) {
  const auto [seconds, millisecond] = split(instant);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  localtime_r(&t, &fields);
  return from_tm(fields, seconds, millisecond, static_cast<int>(fields.tm_gmtoff));
}

LocalDateTime date_time_at_offset(std::chrono::system_clock::time_point instant,
                                  int utc_offset_seconds) {
  const auto [seconds, millisecond] = split(instant);
  const std::time_t shifted = static_cast<std::time_t>(seconds + utc_offset_seconds);
  std::tm fields{};
  gmtime_r(&shifted, &fields);
  return from_tm(fields, seconds, millisecond, utc_offset_seconds);
}

}  // namespace kelvo::templating
