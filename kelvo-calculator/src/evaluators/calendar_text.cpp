/*
 * Turns calendar dates and hour-minute pairs into short English text. The longer date form is the
 * day-and-month form with the year appended, so a change to the latter shows in both.
 */
#include "calendar_text.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace kelvo::calculator::calendar {
namespace {

// Indexed by date::weekday::c_encoding(): Sunday is 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// January is at 0, so a month number needs 1 taken off.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// The date must be a valid one: the month indexes the table unchecked.
std::string fmt_day_month(const date::year_month_day& day) {
  const date::weekday wd{date::sys_days{day}};
  std::string out(kWeekdays[wd.c_encoding()]);
  out += ", ";
  out += std::to_string(static_cast<unsigned>(day.day()));
  out += ' ';
  out += kMonths[static_cast<unsigned>(day.month()) - 1];
  return out;
}

std::string fmt_date(const date::year_month_day& day) {
  char year[16];
  std::snprintf(year, sizeof year, "%04d", static_cast<int>(day.year()));
  return fmt_day_month(day) + " " + year;
}

// Values past the range wrap round: hour 24 prints as "00".
std::string fmt_clock_24(unsigned hour, unsigned minute) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u", hour % 24, minute % 60);
  return buf;
}

std::string fmt_clock(unsigned hour, unsigned minute) {
  hour %= 24;
  // Hours 0 and 12 both show as 12: 0:05 gives "12:05 AM" and 13:05 gives "1:05 PM".
  const unsigned twelve = hour % 12 == 0 ? 12 : hour % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u:%02u %s", twelve, minute % 60, hour < 12 ? "AM" : "PM");
  return buf;
}

}  // namespace kelvo::calculator::calendar
