/*
 * Parses an RFC 3339 timestamp into milliseconds since the Unix epoch, or gives nothing when a
 * part is malformed. Fixed columns are read first and their ranges checked; then a cursor walks
 * over the optional fraction and the required zone, which must end the text.
 */
#include <date/date.h>

#include <charconv>

#include "kelvo/raycast_import/raycast_import.h"

namespace kelvo::raycast_import {
namespace {

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"; a leap second 60 counts as the
// next second.
std::optional<double> rfc3339_millis(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // The digit tests come first: reading the second at columns 17 and 18 proves there are 19
  // characters, so the separator lookups stay in range.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(*month)),
                                 date::day(static_cast<unsigned>(*day))};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    int scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // For ".25" this adds 200,000,000 and 50,000,000. After nine digits scale is 0, so further
      // ones are accepted but add nothing.
      nanos += (text[at] - '0') * static_cast<std::int64_t>(scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const auto offset_hours = digits(text, at + 1, 2);
    const auto offset_minutes = digits(text, at + 4, 2);
    if (!offset_hours || !offset_minutes || text[at + 3] != ':' || *offset_hours > 23 ||
        *offset_minutes > 59)
      return std::nullopt;
    // "+02:00" gives 7200, which is subtracted below, so 12:00 there is 10:00 UTC.
    offset = (*offset_hours * 60 + *offset_minutes) * 60 * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  // The fraction counts forward even before 1970: 1969-12-31T23:59:59.5Z is -1 * 1000 + 500 =
  // -500.
  return static_cast<double>(seconds * 1000 + nanos / 1'000'000);
}

}  // namespace kelvo::raycast_import
