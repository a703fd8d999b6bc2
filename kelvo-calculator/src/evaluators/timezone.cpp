/*
 * Answers questions about the time in a place, the time some hours or minutes from now, the
 * difference between a zone and the local one, and a clock reading carried from one zone to
 * another. The entry point cuts the current instant to whole seconds, checks its range and hands
 * the trimmed query to a dispatcher that tries the patterns in a fixed order. Each branch resolves
 * its zone names, works with UTC instants and turns them into wall-clock text at the end. The
 * current time and the local zone come from the evaluation context, and the local zone may be
 * null.
 */
#include "timezone.h"

#include <date/tz.h>

#include <array>
#include <cstdlib>
#include <string>

#include "calendar_text.h"
#include "clock_time.h"
#include "evaluator_chain.h"
#include "kelvo/base/regex.h"
#include "parse_number.h"
#include "text.h"

namespace kelvo::calculator::timezone {
namespace {

using std::chrono::seconds;

// The patterns overlap, so the order in which evaluate() tries them is part of their meaning.
struct Patterns {
  Regex shift{R"((?i)^time\s+in\s+(\d+)\s+(hours?|hrs?|minutes?|mins?)(?:\s+in\s+(.+))?$)"};
  Regex time_in{R"((?i)^time\s+in\s+(.+)$)"};
  Regex place_time{R"((?i)^(.+?)\s+time$)"};
  Regex difference{R"((?i)^(?:time\s+)?diff\s+(.+)$)"};
  Regex clock{R"((?i)^(\d{1,2})(?::(\d{2}))?\s*(am|pm)?\s+(.+?)(?:\s+(?:in|to)\s+(.+))?$)"};
};

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

// Instants the answers may name: the calendar the rest of the calculator
// writes, years 0 to 9999.
bool in_range(date::sys_seconds t) {
  // The last supported instant is the very start of 31 December 9999, not its end.
  static const date::sys_seconds first{date::sys_days{date::year{0} / 1 / 1}};
  static const date::sys_seconds last{date::sys_days{date::year{9999} / 12 / 31}};
  return t >= first && t <= last;
}

struct WallClock {
  date::year_month_day day;
  unsigned hour;
  unsigned minute;
};

// Adds the zone's offset at that instant and splits the sum into date and time of day. floor()
// rounds towards the past, so the time of day is not negative even before 1970.
WallClock wall_clock(Zone zone, date::sys_seconds at) {
  const date::local_seconds local{(at + zone_info(zone, at).offset).time_since_epoch()};
  const auto day = date::floor<date::days>(local);
  const date::hh_mm_ss<seconds> time{local - day};
  return {date::year_month_day{day}, static_cast<unsigned>(time.hours().count()),
          static_cast<unsigned>(time.minutes().count())};
}

std::string clock_24(Zone zone, date::sys_seconds at) {
  const WallClock wall = wall_clock(zone, at);
  return calendar::fmt_clock_24(wall.hour, wall.minute);
}

// "+9", "-5", "+5:30", "+0".
std::string offset_text(seconds offset) {
  const long long total = offset.count();
  // The sign is taken from the total and the digits from its magnitude, so -1800 gives "-0:30"; a
  // plain division would lose the minus.
  const long long magnitude = std::llabs(total);
  std::string out = total < 0 ? "-" : "+";
  out += std::to_string(magnitude / 3600);
  const long long rest = magnitude % 3600;
  // Odd seconds are dropped: 19800 gives "+5:30", while 30 gives just "+0".
  if (rest >= 60) {
    const long long minutes = rest / 60;
    out += minutes < 10 ? ":0" : ":";
    out += std::to_string(minutes);
  }
  return out;
}

std::optional<CalcResult> time_answer(std::string value, std::string detail) {
  return CalcResult{std::move(value), std::move(detail), CalcKind::Time};
}

std::optional<CalcResult> shifted_time(const Regex::Match& m, date::sys_seconds now,
                                       Zone local_zone) {
  const auto amount = evaluators::parse_int64(m.group(1));
  if (!amount) return std::nullopt;
  // The pattern admits only units starting with h or m, so the first letter settles which it is.
  const bool minutes = m.group(2).front() == 'm' || m.group(2).front() == 'M';
  const Zone zone = m.has(3) ? resolve_zone(m.group(3)) : local_zone;
  // Covers both an unknown place name and a missing local zone.
  if (zone == nullptr) return std::nullopt;
  // Bounded before multiplying: no supported instant lies further away.
  constexpr std::int64_t kMaxSeconds = 400'000'000'000;
  const std::int64_t unit = minutes ? 60 : 3600;
  // 400'000'000'000 seconds is over 12,000 years, more than the whole supported range. For hours
  // the limit is 111,111,111, so neither the product nor the sum with now can overflow.
  if (*amount > kMaxSeconds / unit) return std::nullopt;
  const date::sys_seconds shifted = now + seconds{*amount * unit};
  // Checked again because the shift can carry a valid current time past year 9999.
  if (!in_range(shifted)) return std::nullopt;
  const WallClock wall = wall_clock(zone, shifted);
  return time_answer(calendar::fmt_clock_24(wall.hour, wall.minute),
                     calendar::fmt_day_month(wall.day) + " \u00B7 in " + zone_display(zone));
}

// Compares the offsets in force now, so the result can change with daylight saving. Both zones
// must be non-null.
std::optional<CalcResult> difference(Zone zone, date::sys_seconds now, Zone local_zone) {
  const std::int64_t d = (zone_info(zone, now).offset - zone_info(local_zone, now).offset).count();
  std::string value;
  // Offsets less than a minute apart count as equal, so beyond this branch there is at least one
  // whole minute to show.
  if (d >= -59 && d <= 59) {
    value = "same time";
  } else {
    // The magnitude is split and the sign kept for the last word: -18000 gives "5 h behind", 19800
    // gives "5 h 30 min ahead".
    const std::int64_t minutes = (d < 0 ? -d : d) / 60;
    const std::int64_t h = minutes / 60, r = minutes % 60;
    value = std::to_string(h) + " h";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    if (r != 0) value += " " + std::to_string(r) + " min";
#pragma GCC diagnostic pop
    value += d >= 60 ? " ahead" : " behind";
  }
  return time_answer(value, zone_display(zone) + " " + clock_24(zone, now) + " \u00B7 " +
                                clock_24(local_zone, now) + " here");
}

std::optional<CalcResult> converted_clock(const Regex::Match& m, date::sys_seconds now,
                                          Zone local_zone) {
  // Optional pattern groups become empty optionals, so read_clock() can tell a missing part from a
  // written one.
  const auto group = [&](std::size_t i) {
    return m.has(i) ? std::optional<std::string_view>(m.group(i)) : std::nullopt;
  };
  const auto clock = calendar::read_clock(m.group(1), group(2), group(3));
  if (!clock) return std::nullopt;
  const Zone source = resolve_zone(m.group(4));
  if (source == nullptr) return std::nullopt;
  const Zone target = m.has(5) ? resolve_zone(m.group(5)) : local_zone;
  if (target == nullptr) return std::nullopt;

  // The reading is taken as today in the source zone, which may be a different date from the local
  // one. The date matters because it decides which offset applies.
  const auto source_day = date::floor<date::days>(
      date::local_seconds{(now + zone_info(source, now).offset).time_since_epoch()});
  const date::local_seconds entered =
      source_day + std::chrono::hours{clock->hour} + std::chrono::minutes{clock->minute};
  const date::local_info info = zone_info(source, entered);
  // A time skipped by the change to daylight saving never happens there.
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  // A repeated hour reads as its first occurrence.
  const date::sys_seconds instant{entered.time_since_epoch() - info.first.offset};
  return time_answer(clock_24(target, instant), calendar::fmt_clock(clock->hour, clock->minute) +
                                                    " " + zone_display(source) + " \u2192 " +
                                                    zone_display(target));
}

std::optional<CalcResult> evaluate(std::string_view query, date::sys_seconds now, Zone local_zone) {
  const Patterns& p = patterns();
  // Must come before time_in, which also matches "time in 3 hours" and would look up "3 hours" as
  // a place.
  if (const auto m = p.shift.search(query)) return shifted_time(*m, now, local_zone);
  if (const auto m = p.time_in.search(query)) {
    const Zone zone = resolve_zone(m->group(1));
    if (zone == nullptr) return std::nullopt;
    return city_result(zone, now);
  }
  if (const auto m = p.place_time.search(query)) {
    // An unresolved name falls through instead of ending the search: "9 am London in Tokyo time"
    // also ends in "time" and can still reach the clock pattern.
    if (const Zone zone = resolve_zone(m->group(1))) return city_result(zone, now);
  }
  if (const auto m = p.difference.search(query)) {
    const Zone zone = resolve_zone(m->group(1));
    // A difference needs a local zone to compare with.
    if (zone == nullptr || local_zone == nullptr) return std::nullopt;
    return difference(zone, now, local_zone);
  }
  if (const auto m = p.clock.search(query)) return converted_clock(*m, now, local_zone);
  return std::nullopt;
}

class TimeZoneEvaluator final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view normalised,
                                   const EvalContext& context) const override {
    return evaluate_time(normalised, context.utc_now, context.local_zone);
  }
};

}  // namespace

// The zone must not be null, as it is dereferenced for its name; evaluate() checks this before
// calling. The range of now is not checked here.
CalcResult city_result(Zone zone, Instant now) {
  const auto at = date::floor<seconds>(now);
  const WallClock wall = wall_clock(zone, at);
  return CalcResult{calendar::fmt_clock_24(wall.hour, wall.minute),
                    calendar::fmt_day_month(wall.day) + " \u00B7 " + zone->name() + " (UTC" +
                        offset_text(zone_info(zone, at).offset) + ")",
                    CalcKind::Time};
}

std::optional<CalcResult> evaluate_time(std::string_view query, Instant now, Zone local_zone) {
  const auto at = date::floor<seconds>(now);
  // Testing the current time first means the branches start from an instant the calendar can
  // write.
  if (!in_range(at)) return std::nullopt;
  try {
    return evaluate(text::trim(query), at, local_zone);
  } catch (const std::exception&) {
    return std::nullopt;  // a zone file the library could not read
  }
}

}  // namespace kelvo::calculator::timezone

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_time_zone_evaluator() {
  return std::make_unique<timezone::TimeZoneEvaluator>();
}
}  // namespace kelvo::calculator
