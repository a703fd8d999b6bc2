/*
 * Reads one piece of a query as a calendar day and does the range-checked arithmetic behind it.
 * read_date_token tries relative words, ISO dates, holidays, weekday names and month-and-day text
 * in that order, moving on when a form doesn't recognise the text. Dates without a year get one
 * from rolled_date. make_day and add_days hold the range check, so a result outside years 0 to
 * 9999 comes back as an empty optional. Nothing is kept between calls.
 */
#include "date_token.h"

#include <algorithm>
#include <array>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "parse_number.h"
#include "text.h"

#include "kelvo/base/ascii.h"

namespace kelvo::calculator::dates {
namespace {

using date::year_month_day;

constexpr int kFirstYear = 0;
constexpr int kLastYear = 9999;

Day first_day() { return Day{date::year{kFirstYear} / 1 / 1}; }
Day last_day() { return Day{date::year{kLastYear} / 12 / 31}; }

struct Holiday {
  std::string_view name;
  unsigned month;
  unsigned day;
};

// Names are compared whole with the trimmed, lower-cased token, so an entry must be in lower case
// and each spelling needs its own row.
constexpr auto kHolidays = std::to_array<Holiday>({
    {"xmas", 12, 25},
    {"christmas", 12, 25},
    {"christmas day", 12, 25},
    {"christmas eve", 12, 24},
    {"new year", 1, 1},
    {"new years", 1, 1},
    {"new year's", 1, 1},
    {"new years day", 1, 1},
    {"new year's day", 1, 1},
    {"new years eve", 12, 31},
    {"new year's eve", 12, 31},
    {"valentines", 2, 14},
    {"valentine's", 2, 14},
    {"valentines day", 2, 14},
    {"valentine's day", 2, 14},
    {"halloween", 10, 31},
});

constexpr std::array<std::string_view, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

struct WeekdayName {
  std::string_view name;
  unsigned iso;  // Monday 1 to Sunday 7
};

// Matched whole, unlike month names, which match by prefix; a new abbreviation needs its own row.
constexpr auto kWeekdayNames = std::to_array<WeekdayName>({
    {"mon", 1},
    {"monday", 1},
    {"tue", 2},
    {"tues", 2},
    {"tuesday", 2},
    {"wed", 3},
    {"wednesday", 3},
    {"thu", 4},
    {"thur", 4},
    {"thurs", 4},
    {"thursday", 4},
    {"fri", 5},
    {"friday", 5},
    {"sat", 6},
    {"saturday", 6},
    {"sun", 7},
    {"sunday", 7},
});

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "%Y-%m-%d" as the date library reads it; the whole token must be the date.
std::optional<Day> iso_date(const std::string& token) {
  // %Y also accepts a sign, so without this check "+2026-12-25" could read as a date.
  if (token.empty() || !text::is_ascii_digit(token.front())) return std::nullopt;
  std::istringstream in(token);
  year_month_day ymd{};
  in >> date::parse("%Y-%m-%d", ymd);
  // Nothing may follow the date: "2026-12-25x" parses as far as the x and is refused here.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return make_day(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
}

// Weekday subtraction counts forward round the week and gives 0 to 6 days. From a Wednesday,
// "monday" is 5 days ahead, or 2 days back with `past`. When today is the named weekday, the past
// form gives today and the forward form a week later, so a forward answer lies 1 to 7 days away.
std::optional<Day> weekday_after(std::string_view name, Day today, bool past) {
  const auto target = weekday_from_name(name);
  if (!target) return std::nullopt;
  const date::weekday current{today};
  if (past) return add_days(today, -static_cast<std::int64_t>((current - *target).count()));
  const auto ahead = (*target - current).count();
  return add_days(today, ahead == 0 ? 7 : ahead);
}

std::optional<DateToken> as_token(std::optional<Day> day, bool yearly) {
  if (!day) return std::nullopt;
  return DateToken{*day, yearly};
}

// The views point into `s`, which must outlive them. The result of unicode_space_at is used as the
// byte width of the space found, 0 for none, so a multi-byte space is skipped whole. Runs of
// spaces and spaces at either end yield no empty words.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t space = 0;
    while (i < s.size() && (space = text::unicode_space_at(s, i)) != 0) i += space;
    const std::size_t start = i;
    while (i < s.size() && text::unicode_space_at(s, i) == 0) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::optional<std::int64_t> signed_year(std::string_view word) {
  const bool negative = !word.empty() && word.front() == '-';
  // Only one sign comes off; parse_int64 refuses a second, so "+-5" is no year.
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  const auto magnitude = evaluators::parse_int64(word);
  // The extra 1 for a negative number admits -2147483648, the lowest 32-bit value. The calendar's
  // own narrower range is left to make_day.
  if (!magnitude || *magnitude > INT32_MAX + static_cast<std::int64_t>(negative))
    return std::nullopt;
  return negative ? -*magnitude : *magnitude;
}

// "dec 25", "25 dec", "december 25th, 2026".
std::optional<DateToken> month_and_day(std::string token, Day roll_from, bool past) {
  for (char& c : token) {
    if (c == ',') c = ' ';
  }
  const auto words = words_of(token);
  if (words.size() != 2 && words.size() != 3) return std::nullopt;
  std::optional<std::int64_t> year;
  if (words.size() == 3) {
    year = signed_year(words[2]);
    if (!year) return std::nullopt;
  }
  auto month = month_from_name(words[0]);
  std::string_view day_word = words[1];
  // Either word may be the month, and the other is then the day: "25 dec" finds no month in "25",
  // takes 12 from "dec" and leaves "25" as the day.
  if (!month) {
    month = month_from_name(words[1]);
    if (!month) return std::nullopt;
    day_word = words[0];
  }
  const auto day = evaluators::parse_uint64(strip_ordinal(day_word));
  if (!day || *day > 31) return std::nullopt;  // keeps the narrowing below exact
  // A written year fixes the date even if it has passed; without one the date rolls from
  // `roll_from` and is marked yearly.
  if (year) {
    const auto fixed = make_day(*year, *month, static_cast<unsigned>(*day));
    return as_token(fixed, false);
  }
  const auto rolled = rolled_date(*month, static_cast<unsigned>(*day), roll_from, past);
  return as_token(rolled, true);
}

}  // namespace

std::optional<Day> make_day(std::int64_t year, unsigned month, unsigned day) {
  // The year is checked before it is narrowed to int. Day 31 passes here for any month; ok() below
  // then refuses days the month lacks, such as 29 February 2026.
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const year_month_day ymd{date::year{static_cast<int>(year)}, date::month{month}, date::day{day}};
  if (!ymd.ok()) return std::nullopt;
  return Day{ymd};
}

std::optional<Day> add_days(Day from, std::int64_t count) {
  const std::int64_t at = from.time_since_epoch().count();
  const std::int64_t low = first_day().time_since_epoch().count();
  const std::int64_t high = last_day().time_since_epoch().count();
  // `count` is compared with the room left on each side, because at + count could itself overflow
  // for a count near the 64-bit limits.
  if (count < low - at || count > high - at) return std::nullopt;
  return Day{date::days{static_cast<int>(at + count)}};
}

std::int64_t days_between(Day from, Day to) {
  return static_cast<std::int64_t>(to.time_since_epoch().count()) - from.time_since_epoch().count();
}

std::optional<unsigned> month_from_name(std::string_view text) {
  // Three letters are the least that tell all twelve names apart: "ma" would fit both march and
  // may. Longer prefixes work too, so "sept" gives 9.
  if (text.size() < 3) return std::nullopt;
  const std::string lowered = ascii::lower(text);
  for (unsigned i = 0; i < kMonthNames.size(); ++i) {
    if (starts_with(kMonthNames[i], lowered)) return i + 1;
  }
  return std::nullopt;
}

std::optional<date::weekday> weekday_from_name(std::string_view text) {
  const std::string lowered = ascii::lower(text);
  for (const auto& [name, iso] : kWeekdayNames) {
    // date::weekday counts from Sunday as 0, so Sunday's 7 becomes 0 while Monday to Saturday keep
    // 1 to 6.
    if (name == lowered) return date::weekday{iso % 7};
  }
  return std::nullopt;
}

std::string_view strip_ordinal(std::string_view text) {
  // Leaves room for at least one digit before the suffix, so a bare "th" comes back as it is.
  if (text.size() < 3) return text;
  const std::string_view suffix = text.substr(text.size() - 2);
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return text;
  const std::string_view digits = text.substr(0, text.size() - 2);
  for (char c : digits) {
    if (!text::is_ascii_digit(c)) return text;
  }
  return digits;
}

std::optional<Day> rolled_date(unsigned month, unsigned day, Day from, bool past) {
  const int year = static_cast<int>(year_month_day{from}.year());
  // Five tries cover the usual four-year gap between leap days: from 1 March 2024, 29 February is
  // found at k = 4, in 2028. Around a century year without a leap day the gap is eight years, so
  // from 1 March 2096 the result is empty.
  for (int k = 0; k < 5; ++k) {
    const auto candidate = make_day(past ? year - k : year + k, month, day);
    if (candidate && (past ? *candidate <= from : *candidate >= from)) return candidate;
  }
  return std::nullopt;
}

std::optional<Day> add_units(Day from, std::int64_t count, std::string_view unit) {
  const std::string u = ascii::lower(unit);
  if (u.size() < 3) return std::nullopt;
  // No supported date lies more than this many months from another.
  constexpr std::int64_t kMonthSpan = (kLastYear - kFirstYear + 1) * 12;
  if (starts_with(u, "day")) return add_days(from, count);
  if (u.size() >= 4 && starts_with(u, "week")) {
    // Checked before multiplying, since count * 7 could overflow.
    if (count > INT64_MAX / 7 || count < INT64_MIN / 7) return std::nullopt;
    return add_days(from, count * 7);
  }
  std::int64_t months = 0;
  if (u.size() >= 5 && starts_with(u, "month")) {
    months = count;
  } else if (u.size() >= 4 && starts_with(u, "year")) {
    // Bounds the years first so that the multiplication can't overflow; the check on `months`
    // below then applies the real limit to both units.
    if (count > kMonthSpan || count < -kMonthSpan) return std::nullopt;
    months = count * 12;
  } else {
    return std::nullopt;
  }
  if (months > kMonthSpan || months < -kMonthSpan) return std::nullopt;
  const year_month_day ymd{from};
  // Months are counted from January of year 0, so one division gives the year and month back. 31
  // January 2026 plus 1 month is 2026 * 12 + 0 + 1 = 24313, which is year 2026, month 2; the day
  // is then cut from 31 to 28.
  const std::int64_t index = static_cast<int>(ymd.year()) * std::int64_t{12} +
                             (static_cast<unsigned>(ymd.month()) - 1) + months;
  // Division truncates toward zero, so an index of -1 would otherwise pass as year 0.
  if (index < 0) return std::nullopt;
  const std::int64_t year = index / 12;
  const unsigned month = static_cast<unsigned>(index % 12) + 1;
  if (year > kLastYear) return std::nullopt;
  const auto last = date::year_month_day_last{date::year{static_cast<int>(year)},
                                              date::month_day_last{date::month{month}}};
  const unsigned day =
      std::min(static_cast<unsigned>(ymd.day()), static_cast<unsigned>(last.day()));
  return make_day(year, month, day);
}

std::optional<DateToken> read_date_token(std::string_view token, Day today, bool past,
                                         Day roll_from) {
  std::string t = ascii::lower(text::trim(token));
  if (t.size() > 3 && starts_with(t, "the ")) {
    t = std::string(text::trim(std::string_view(t).substr(4)));
  }

  if (t == "now" || t == "today") return DateToken{today};
  if (t == "tomorrow" || t == "yesterday") {
    const auto day = add_days(today, t == "tomorrow" ? 1 : -1);
    return as_token(day, false);
  }
  if (const auto iso = iso_date(t)) return DateToken{*iso};
  for (const auto& holiday : kHolidays) {
    if (holiday.name != t) continue;
    const auto day = rolled_date(holiday.month, holiday.day, roll_from, past);
    return as_token(day, true);
  }
  // "next " and "this " are both five characters long and are dropped only for the weekday lookup,
  // so "next friday" and "friday" give the same day. month_and_day still gets the whole text;
  // `name` views `t` and must not be used after the move.
  std::string_view name = t;
  if (starts_with(name, "next ") || starts_with(name, "this ")) name.remove_prefix(5);
  if (const auto weekday = weekday_after(name, today, past)) return DateToken{*weekday};
  return month_and_day(std::move(t), roll_from, past);
}

}  // namespace kelvo::calculator::dates
