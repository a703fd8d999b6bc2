/*
 * Answers calendar questions by matching the trimmed input against an ordered list of patterns and
 * computing from the captured groups. evaluate_date turns the local time into the day `today`; the
 * first matching pattern then picks a Form, and compute reads the dates, moves or subtracts them
 * and words the answer. A part that can't be read, or a day outside the supported range, leaves
 * the whole answer empty. date_result supplies the usual date and distance text, and some forms
 * replace its detail afterwards. The pattern table is the only lasting state.
 */
#include "dates.h"

#include <array>
#include <cmath>
#include <string>

#include "calendar_text.h"
#include "clock_time.h"
#include "evaluator_chain.h"
#include "format.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/regex.h"
#include "parse_number.h"
#include "text.h"

namespace kelvo::calculator::dates {
namespace {

using calendar::fmt_date;

// Each value has one row in patterns() and a case in compute. The group numbers used there follow
// the row's regex, so the two must change together.
enum class Form {
  DaysUntil,
  DaysSince,
  DaysBetween,
  WeeksUntil,
  WeekdayInWeeks,
  InSpan,
  SpanFromNow,
  SpanAgo,
  WorkingTime,
  Weekday,
  Clock,
  DateArithmetic,
};

struct FormPattern {
  Form form;
  Regex regex;
};

// Puts the weekday names in place of the first capital W. The template must contain one: otherwise
// find returns npos and replace throws.
std::string with_weekdays(std::string_view templ) {
  constexpr std::string_view kWeekdays =
      "monday|mon|tuesday|tue|tues|wednesday|wed|thursday|thu|thur|thurs|friday|fri|saturday|sat|"
      "sunday|sun";
  std::string out(templ);
  out.replace(out.find('W'), 1, kWeekdays);
  return out;
}

// Tried in this order; the first that matches decides, answered or not.
const std::array<FormPattern, 12>& patterns() {
  // Built once, on the first call. The order matters at the end: "3pm + 2" fits both Clock and
  // DateArithmetic, and Clock coming first makes the 2 mean hours, not days. DateArithmetic is
  // last because its first group takes any text: "days until 2026-12-25" would fit it as "days
  // until 2026-12" minus 25.
  static const std::array<FormPattern, 12> table = {{
      {Form::DaysUntil, Regex(R"((?i)^(?:how\s+many\s+)?days\s+(?:until|till|til)\s+(.+)$)")},
      {Form::DaysSince, Regex(R"((?i)^(?:how\s+many\s+)?days\s+since\s+(.+)$)")},
      {Form::DaysBetween, Regex(R"((?i)^(?:how\s+many\s+)?days\s+between\s+(.+?)\s+and\s+(.+)$)")},
      {Form::WeeksUntil, Regex(R"((?i)^(?:how\s+many\s+)?weeks\s+(?:until|till|til)\s+(.+)$)")},
      {Form::WeekdayInWeeks, Regex(with_weekdays(R"((?i)^(W)\s+in\s+(\d+)\s+weeks?$)"))},
      {Form::InSpan, Regex(R"((?i)^in\s+(\d+)\s+(days?|weeks?|months?|years?)$)")},
      {Form::SpanFromNow,
       Regex(R"((?i)^(\d+)\s+(days?|weeks?|months?|years?)\s+from\s+(?:now|today)$)")},
      {Form::SpanAgo, Regex(R"((?i)^(\d+)\s+(days?|weeks?|months?|years?)\s+ago$)")},
      {Form::WorkingTime, Regex(R"((?i)^work\s*(?:ing\s*)?(hours|days)\s+in\s+(\d{4})$)")},
      {Form::Weekday, Regex(with_weekdays(R"((?i)^(?:next\s+|this\s+)?(W)$)"))},
      {Form::Clock,
       Regex(
           R"((?i)^(\d{1,2})(?::(\d{2}))?\s*(am|pm)?\s*([+-])\s*(\d+)\s*(hours?|hrs?|h|minutes?|mins?|m)?$)")},
      {Form::DateArithmetic,
       Regex(R"((?i)^(.+?)\s*([+-])\s*(\d+)\s*(days?|weeks?|months?|years?)?$)")},
  }};
  return table;
}

// "1 day", "-1 day", "0 days", "12 days".
std::string count_text(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 || n == -1 ? one : many);
}

CalcResult date_answer(std::string value, std::string detail) {
  return CalcResult{std::move(value), std::move(detail), CalcKind::Date};
}

// Rounds to one decimal place: 10 days are 1.428 weeks, shown as "1.4 weeks". A whole result is
// printed as an integer, so 14 days give "2 weeks". The singular is chosen from the rounded value.
std::string weeks_text(std::int64_t days) {
  const double weeks = std::round(static_cast<double>(days) / 7 * 10) / 10;
  const bool whole = weeks == std::trunc(weeks);
  const std::string number =
      whole ? std::to_string(static_cast<std::int64_t>(weeks)) : text::shortest_decimal(weeks);
  return number + (weeks == 1 || weeks == -1 ? " week" : " weeks");
}

// Monday is 0 and Sunday 6, so subtracting the index from a day gives that week's Monday, and an
// index below 5 is a working day.
int weekday_index(Day day) { return static_cast<int>(date::weekday{day}.iso_encoding()) - 1; }

// Moves the given number of weeks ahead, then picks the weekday within that Monday-to-Sunday week.
// From Wednesday 16 December 2026, "friday in 2 weeks" goes to 30 December, back to Monday 28
// December and on to 1 January 2027. The distance can therefore be more or less than whole weeks:
// "monday in 2 weeks" is 12 days away.
std::optional<CalcResult> weekday_in_weeks(const Regex::Match& m, Day today) {
  const auto target = weekday_from_name(m.group(1));
  const auto weeks = evaluators::parse_int64(m.group(2));
  // parse_int64 refuses signs, so only the upper bound needs checking before the multiplication by
  // 7.
  if (!target || !weeks || *weeks > INT64_MAX / 7) return std::nullopt;
  const auto then = add_days(today, *weeks * 7);
  if (!then) return std::nullopt;
  const auto monday = add_days(*then, -weekday_index(*then));
  if (!monday) return std::nullopt;
  const auto answer = add_days(*monday, static_cast<int>(target->iso_encoding()) - 1);
  if (!answer) return std::nullopt;
  return date_result(*answer, today);
}

std::optional<CalcResult> span_from_today(std::string_view count, std::string_view unit, Day today,
                                          bool ago) {
  const auto n = evaluators::parse_int64(count);
  if (!n) return std::nullopt;
  // `n` is never negative, so negating it can't overflow.
  const auto answer = add_units(today, ago ? -*n : *n, unit);
  if (!answer) return std::nullopt;
  CalcResult result = date_result(*answer, today);
  // Echoes the span in the unit asked for, so "2 weeks ago" isn't turned into "14 days ago".
  if (ago) result.detail = std::to_string(*n) + " " + ascii::lower(unit) + " ago";
  return result;
}

std::optional<CalcResult> working_time(const Regex::Match& m) {
  const auto year = evaluators::parse_int64(m.group(2));
  if (!year) return std::nullopt;
  const auto first = make_day(*year, 1, 1), last = make_day(*year, 12, 31);
  if (!first || !last) return std::nullopt;
  // Counts Monday to Friday day by day and leaves no holidays out. 2026 begins on a Thursday and
  // has 52 weeks and one day, so it gives 52 * 5 + 1 = 261 workdays, or 2088 hours.
  std::int64_t workdays = 0;
  for (Day d = *first; d <= *last; d += date::days{1}) {
    if (weekday_index(d) < 5) ++workdays;
  }
  const std::string y = std::to_string(*year);
  if (ascii::iequals(m.group(1), "hours")) {
    return date_answer(group_thousands(std::to_string(workdays * 8)) + " h",
                       std::to_string(workdays) + " workdays \u00D7 8 h in " + y);
  }
  return date_answer(std::to_string(workdays) + " workdays", "Mon\u2013Fri days in " + y);
}

// Group 1 the hour, 2 the minutes, 3 "am"/"pm".
std::optional<calendar::ClockTime> typed_clock(const Regex::Match& m) {
  const auto group = [&](std::size_t i) {
    // A group that took no part in the match is passed on as an empty optional, which keeps a
    // missing part distinct from captured text.
    return m.has(i) ? std::optional<std::string_view>(m.group(i)) : std::nullopt;
  };
  return calendar::read_clock(m.group(1), group(2), group(3));
}

std::optional<CalcResult> clock_arithmetic(const Regex::Match& m) {
  const auto clock = typed_clock(m);
  if (!clock) return std::nullopt;
  const auto count = evaluators::parse_int64(m.group(5));
  if (!count) return std::nullopt;
  // Of the units the pattern allows, only the minute spellings begin with m; the rest, and a
  // missing unit, count as hours.
  const bool minutes = m.has(6) && (m.group(6).front() == 'm' || m.group(6).front() == 'M');
  // Reduced before multiplying, so that any count works exactly.
  const std::int64_t shift = minutes ? *count % 1440 : (*count % 24) * 60;
  const bool plus = m.group(4) == "+";
  // Works in minutes of the day and wraps at midnight. Hour 23 plus 3 hours is 1380 + 180 = 1560,
  // which leaves 120, or 02:00. Hour 1 minus 2 hours is -60; the remainder keeps that sign, so a
  // day is added to reach 1380, or 23:00.
  std::int64_t total =
      (std::int64_t{clock->hour} * 60 + clock->minute + (plus ? shift : -shift)) % 1440;
  if (total < 0) total += 1440;

  const std::string_view whole = m.group(0);
  // The time part of the pattern allows no sign, so the first + or - is the operator and what
  // precedes it is the time as typed. The detail shows the full count, not the reduced shift.
  const std::string_view typed = text::trim(whole.substr(0, whole.find_first_of("+-")));
  const std::string detail = std::string(typed) + " " + std::string(m.group(4)) + " " +
                             std::to_string(*count) + (minutes ? " min" : " h");
  return CalcResult{
      calendar::fmt_clock(static_cast<unsigned>(total / 60), static_cast<unsigned>(total % 60)),
      detail, CalcKind::Time};
}

std::optional<CalcResult> date_arithmetic(const Regex::Match& m, Day today) {
  const auto base = parse_date_token(m.group(1), today, false);
  const auto count = evaluators::parse_int64(m.group(3));
  if (!base || !count) return std::nullopt;
  const bool minus = m.group(2) == "-";
  // Without a unit the count means days; the singular is chosen here because this word also
  // appears in the detail.
  const std::string unit = m.has(4) ? std::string(m.group(4)) : (*count == 1 ? "day" : "days");
  const auto answer = add_units(*base, minus ? -*count : *count, unit);
  if (!answer) return std::nullopt;
  CalcResult result = date_result(*answer, today);
  // Replaces the distance from today with the sum itself, starting from the resolved base date.
  result.detail = fmt_date(date::year_month_day{*base}) + " " + std::string(m.group(2)) + " " +
                  std::to_string(*count) + " " + unit;
  return result;
}

std::optional<CalcResult> compute(Form form, const Regex::Match& m, Day today) {
  switch (form) {
    case Form::DaysUntil: {
      // A date without a year rolls forward, so its count is never negative. A date with a year
      // stays put and gives a negative count once it has passed.
      const auto target = parse_date_token(m.group(1), today, false);
      if (!target) return std::nullopt;
      return date_answer(count_text(days_between(today, *target), "day", "days"),
                         fmt_date(date::year_month_day{*target}));
    }
    case Form::DaysSince: {
      // `past` makes a date without a year roll back to its latest occurrence, today included.
      const auto target = parse_date_token(m.group(1), today, true);
      if (!target) return std::nullopt;
      return date_answer(count_text(days_between(*target, today), "day", "days"),
                         "since " + fmt_date(date::year_month_day{*target}));
    }
    case Form::DaysBetween: {
      // A second yearly date rolls on from the first, so that two dates of one
      // year ("jan 1 and dec 31") are counted within that year.
      const auto first = read_date_token(m.group(1), today, false, today);
      if (!first) return std::nullopt;
      // On 14 December 2026, "jan 1" is 1 January 2027. Rolling "dec 31" from there gives 31
      // December 2027 and 364 days; rolled from today it would be 31 December 2026, one day before
      // the first date.
      const auto second =
          read_date_token(m.group(2), today, false, first->yearly ? first->day : today);
      if (!second) return std::nullopt;
      const std::int64_t n = days_between(first->day, second->day);
      // The order of the two dates doesn't affect the count, but the detail keeps them as asked.
      return date_answer(count_text(n < 0 ? -n : n, "day", "days"),
                         fmt_date(date::year_month_day{first->day}) + " \u2192 " +
                             fmt_date(date::year_month_day{second->day}));
    }
    case Form::WeeksUntil: {
      const auto target = parse_date_token(m.group(1), today, false);
      if (!target) return std::nullopt;
      return date_answer(weeks_text(days_between(today, *target)),
                         fmt_date(date::year_month_day{*target}));
    }
    case Form::WeekdayInWeeks:
      return weekday_in_weeks(m, today);
    case Form::InSpan:
    case Form::SpanFromNow:
      return span_from_today(m.group(1), m.group(2), today, false);
    case Form::SpanAgo:
      return span_from_today(m.group(1), m.group(2), today, true);
    case Form::WorkingTime:
      return working_time(m);
    case Form::Weekday: {
      // The whole match is passed because read_date_token drops "next" or "this" itself. Asked on
      // a Friday, "friday" means the one a week later.
      const auto day = parse_date_token(m.group(0), today, false);
      if (!day) return std::nullopt;
      return date_result(*day, today);
    }
    case Form::Clock:
      return clock_arithmetic(m);
    case Form::DateArithmetic:
      return date_arithmetic(m, today);
  }
  return std::nullopt;
}

// Adapts evaluate_date to the evaluator interface, taking the current local time from the context
// so that the date logic never reads a clock.
class DateEvaluator final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view normalised,
                                   const EvalContext& context) const override {
    return evaluate_date(normalised, context.local_now);
  }
};

}  // namespace

CalcResult date_result(Day day, Day today) {
  const std::int64_t n = days_between(today, day);
  std::string detail;
  if (n == 0) {
    detail = "today";
  } else if (n == 1) {
    detail = "tomorrow";
  } else if (n >= 2) {
    detail = "in " + std::to_string(n) + " days";
  } else {
    // Here `n` is negative and is flipped for display: -1 gives "1 day ago".
    detail = count_text(-n, "day", "days") + " ago";
  }
  return date_answer(fmt_date(date::year_month_day{day}), std::move(detail));
}

std::optional<CalcResult> evaluate_date(std::string_view input,
                                        std::chrono::local_time<std::chrono::microseconds> now) {
  // floor rounds toward the earlier day, where truncation would put times before 1970 on the
  // following day.
  const auto day_count = std::chrono::floor<std::chrono::days>(now.time_since_epoch()).count();
  // Day{} is 1 January 1970, the same epoch the count starts from. Going through add_days also
  // applies the supported range to today, which the later steps build on.
  const auto today = add_days(Day{}, day_count);
  if (!today) return std::nullopt;
  const std::string_view trimmed = text::trim(input);
  for (const auto& [form, regex] : patterns()) {
    if (const auto m = regex.search(trimmed)) return compute(form, *m, *today);
  }
  return std::nullopt;
}

}  // namespace kelvo::calculator::dates

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_date_evaluator() {
  return std::make_unique<dates::DateEvaluator>();
}
}  // namespace kelvo::calculator
