#include "kelvo/templating/date_format.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "kelvo/base/regex.h"

namespace kelvo::templating {

namespace {

const Regex& token_re() {
  static const Regex re(
      "('([^']*)'|%[a-zA-Z%]|yyyy|YYYY|yy|YY|MMMM|MMM|MM|M|dddd|ddd|dd|DD|d|D|EEEE|EEE|HH|H|hh|h|"
      "mm|m|ss|s|SSS|ZZ|Z|zzz|z|a|A)");
  return re;
}

std::string_view strftime_of(std::string_view token) {
  struct Row {
    std::string_view token, conversion;
  };
  static constexpr std::array<Row, 31> kTokens{{
      {"yyyy", "%Y"}, {"YYYY", "%Y"}, {"yy", "%y"},   {"YY", "%y"},   {"MMMM", "%B"}, {"MMM", "%b"},
      {"MM", "%m"},   {"M", "%-m"},   {"dddd", "%A"}, {"EEEE", "%A"}, {"ddd", "%a"},  {"EEE", "%a"},
      {"dd", "%d"},   {"DD", "%d"},   {"d", "%-d"},   {"D", "%-d"},   {"HH", "%H"},   {"H", "%-H"},
      {"hh", "%I"},   {"h", "%-I"},   {"mm", "%M"},   {"m", "%-M"},   {"ss", "%S"},   {"s", "%-S"},
      {"SSS", "%3f"}, {"ZZ", "%z"},   {"Z", "%z"},    {"zzz", "%Z"},  {"z", "%Z"},    {"a", "%p"},
      {"A", "%p"},
  }};
  for (const auto& row : kTokens)
    if (row.token == token) return row.conversion;
  return token;  // unreachable: every alternative of the expression has a row
}

constexpr std::array<std::string_view, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};

// Week of the year with weeks starting on `first_weekday` (0 Sunday, 1 Monday);
// days before the first such weekday are week 0.
int week_number(const LocalDateTime& when, int first_weekday) {
  const int days_since_week_start = (when.weekday - first_weekday + 7) % 7;
  return (when.yearday + 7 - days_since_week_start) / 7;
}

// ISO 8601 week-based year and week: weeks start on Monday, week 1 holds the
// year's first Thursday.
std::pair<int, int> iso_week(const LocalDateTime& when) {
  const int iso_weekday = when.weekday == 0 ? 7 : when.weekday;
  int week = (when.yearday - iso_weekday + 10) / 7;
  int year = when.year;
  // 53 weeks when 31 December is a Thursday, or 31 December of the year before a Wednesday.
  const auto weeks_in = [](int y) {
    const auto december31 = [](int z) { return (z + z / 4 - z / 100 + z / 400) % 7; };
    return december31(y) == 4 || december31(y - 1) == 3 ? 53 : 52;
  };
  if (week < 1) {
    --year;
    week = weeks_in(year);
  } else if (week > weeks_in(year)) {
    ++year;
    week = 1;
  }
  return {year, week};
}

void append_number(std::string& out, long long value, int width, char pad, bool no_padding) {
  char digits[32];
  const bool negative = value < 0;
  const int length = std::snprintf(digits, sizeof digits, "%lld", negative ? -value : value);
  if (negative) out += '-';
  if (!no_padding)
    for (int i = length + (negative ? 1 : 0); i < width; ++i) out += pad;
  out.append(digits, static_cast<std::size_t>(length));
}

std::string utc_offset(int seconds, bool with_colon) {
  std::string out(1, seconds < 0 ? '-' : '+');
  const int magnitude = std::abs(seconds) / 60;
  append_number(out, magnitude / 60, 2, '0', false);
  if (with_colon) out += ':';
  append_number(out, magnitude % 60, 2, '0', false);
  return out;
}

int hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

// Appends one conversion; false when it is not one the formatter knows.
bool append_conversion(std::string& out, char conversion, bool no_padding,
                       const LocalDateTime& when) {
  const auto number = [&](long long value, int width, char pad = '0') {
    append_number(out, value, width, pad, no_padding);
  };
  switch (conversion) {
    case 'a':
      out += kWeekdays[when.weekday].substr(0, 3);
      return true;
    case 'A':
      out += kWeekdays[when.weekday];
      return true;
    case 'b':
    case 'h':
      out += kMonths[when.month - 1].substr(0, 3);
      return true;
    case 'B':
      out += kMonths[when.month - 1];
      return true;
    case 'C':
      number(when.year / 100, 2);
      return true;
    case 'd':
      number(when.day, 2);
      return true;
    case 'e':
      number(when.day, 2, ' ');
      return true;
    case 'H':
      number(when.hour, 2);
      return true;
    case 'I':
      number(hour12(when.hour), 2);
      return true;
    case 'j':
      number(when.yearday + 1, 3);
      return true;
    case 'k':
      number(when.hour, 2, ' ');
      return true;
    case 'l':
      number(hour12(when.hour), 2, ' ');
      return true;
    case 'm':
      number(when.month, 2);
      return true;
    case 'M':
      number(when.minute, 2);
      return true;
    case 'S':
      number(when.second, 2);
      return true;
    case 's':
      number(when.epoch_seconds, 1);
      return true;
    case 'u':
      number(when.weekday == 0 ? 7 : when.weekday, 1);
      return true;
    case 'w':
      number(when.weekday, 1);
      return true;
    case 'y':
      number(when.year % 100, 2);
      return true;
    case 'Y':
      number(when.year, 1);
      return true;
    case 'U':
      number(week_number(when, 0), 2);
      return true;
    case 'W':
      number(week_number(when, 1), 2);
      return true;
    case 'V':
      number(iso_week(when).second, 2);
      return true;
    case 'G':
      number(iso_week(when).first, 1);
      return true;
    case 'g':
      number(iso_week(when).first % 100, 2);
      return true;
    case 'p':
      out += when.hour < 12 ? "AM" : "PM";
      return true;
    case 'z':
      out += utc_offset(when.utc_offset_seconds, false);
      return true;
    case 'Z':
      out += utc_offset(when.utc_offset_seconds, true);
      return true;
    case 'n':
      out += '\n';
      return true;
    case 't':
      out += '\t';
      return true;
    case '%':
      if (no_padding) return false;
      out += '%';
      return true;
    // The composite forms, as the C locale spells them.
    case 'D':
      out += format_date_time("%m/%d/%y", when);
      return true;
    case 'F':
      out += format_date_time("%Y-%m-%d", when);
      return true;
    case 'T':
      out += format_date_time("%H:%M:%S", when);
      return true;
    case 'R':
      out += format_date_time("%H:%M", when);
      return true;
    case 'r':
      out += format_date_time("%I:%M:%S %p", when);
      return true;
    case 'c':
      out += format_date_time("%a %b %e %H:%M:%S %Y", when);
      return true;
    case 'x':
      out += format_date_time("%m/%d/%y", when);
      return true;
    case 'X':
      out += format_date_time("%H:%M:%S", when);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string convert_date_format(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  std::size_t copied = 0;
  std::size_t from = 0;
  bool checked = false;
  while (from < pattern.size()) {
    auto match =
        checked ? token_re().search_checked(pattern, from) : token_re().search(pattern, from);
    if (!match) break;
    checked = true;
    out.append(pattern, copied, match->begin - copied);
    const std::string_view text = match->group(0);
    if (text.front() == '%')
      out += text;
    else if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
      out += text.substr(1, text.size() - 2);
    else
      out += strftime_of(text);
    copied = from = match->end;
  }
  out.append(pattern, copied);
  return out;
}

std::string format_date_time(std::string_view pattern, const LocalDateTime& when) {
  std::string out;
  out.reserve(pattern.size() * 2);
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    const bool no_padding = pattern[next] == '-';
    if (no_padding) ++next;
    if (next < pattern.size() && !no_padding && pattern[next] == '3' && next + 1 < pattern.size() &&
        pattern[next + 1] == 'f') {
      append_number(out, when.millisecond, 3, '0', false);
      i = next + 2;
      continue;
    }
    if (next < pattern.size() && append_conversion(out, pattern[next], no_padding, when)) {
      i = next + 1;
      continue;
    }
    // Unknown: copy what was read and go on after it.
    const std::size_t end = std::min(next + 1, pattern.size());
    out.append(pattern, i, end - i);
    i = end;
  }
  return out;
}

}  // namespace kelvo::templating
