/*
 * Turns the repetition data of one calendar event into the occurrences that fall in a requested
 * range. Recurrence::of reads rules, extra dates, exclusions and overrides out of the parsed
 * component once, and sorts the lists that are searched later. Each call of expand then gathers
 * candidate starts from the event's own start, the extra dates and the rules, sorts them, and
 * leaves out duplicates, excluded starts and starts an override stands for. All rules of one call
 * draw on a single step budget, which follow lowers as it walks them.
 */
#include "vdir_recurrence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo::platform::calendar::vdir {

namespace {

// Good for margins and estimates; the end of an all-day occurrence is counted in calendar days
// instead, see end_of.
constexpr double kDay = 86400;

// The shortest length of one period of the frequency, in seconds.
double period_of(icalrecurrencetype_frequency frequency) {
  // Short periods make the charge in follow err on the high side: 90 days of a monthly rule come
  // to 90 / 28 = 3.2 periods, charged as 4.
  switch (frequency) {
    case ICAL_SECONDLY_RECURRENCE:
      return 1;
    case ICAL_MINUTELY_RECURRENCE:
      return 60;
    case ICAL_HOURLY_RECURRENCE:
      return 3600;
    case ICAL_DAILY_RECURRENCE:
      return kDay;
    case ICAL_WEEKLY_RECURRENCE:
      return 7 * kDay;
    case ICAL_MONTHLY_RECURRENCE:
      return 28 * kDay;
    default:
      return 365 * kDay;
  }
}

// libical drops a rule it cannot read and leaves a note in its place.
bool has_unreadable_rule(icalcomponent* event) {
  for (icalproperty* note = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY); note;
       note = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
    const char* text = icalproperty_get_xlicerror(note);
    // Notes about other properties are passed over; they do not make the repetition unreadable.
    if (text && std::strstr(text, "RRULE property")) return true;
  }
  return false;
}

// A trial run: libical gives no iterator for a rule it cannot follow from this start, so the
// iterator is built and freed at once.
bool iterates(const icalrecurrencetype& rule, const icaltimetype& first) {
  if (rule.freq == ICAL_NO_RECURRENCE) return false;
  icalrecur_iterator* iterator = icalrecur_iterator_new(rule, first);
  if (!iterator) return false;
  icalrecur_iterator_free(iterator);
  return true;
}

// A time of the property read in the zone its TZID names, in the file or among the system's.
icaltimetype zoned(icaltimetype time, icalproperty* property, icalcomponent* event) {
  // Dates and UTC times need no zone. For the rest the zone is attached without converting: 09:00
  // stays 09:00 and now means 09:00 there.
  if (icaltime_is_null_time(time) || time.is_date || icaltime_is_utc(time)) return time;
  const icaltimezone* zone = icalproperty_get_datetime_with_component(property, event).zone;
  return zone ? icaltime_set_timezone(&time, const_cast<icaltimezone*>(zone)) : time;
}

// 5 March 2024 becomes 20240305, so the integers sort in date order, as the binary search over the
// excluded days needs.
int day_key(const icaltimetype& time) { return time.year * 10000 + time.month * 100 + time.day; }

// Needs ascending input and matches on exact equality, so both sides must have come through
// seconds_of.
bool contains(const std::vector<double>& sorted, double value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

bool is_same_event(icalcomponent* a, icalcomponent* b) {
  const char* uid_a = icalcomponent_get_uid(a);
  const char* uid_b = icalcomponent_get_uid(b);
  // At least one UID is missing here, so the pointers are equal only when both are: two events
  // without a UID count as the same.
  if (!uid_a || !uid_b) return uid_a == uid_b;
  return std::strcmp(uid_a, uid_b) == 0;
}

}  // namespace

std::shared_ptr<const Recurrence> Recurrence::of(Component top, icalcomponent* master,
                                                 const StoreEvent& fields,
                                                 StoreEvent (*fields_of)(icalcomponent*)) {
  const icaltimetype first = icalcomponent_get_dtstart(master);
  // The start field is needed for the length below. An unreadable rule ends the attempt, since the
  // rules left over would tell only part of the repetition.
  if (icaltime_is_null_time(first) || !fields.start || has_unreadable_rule(master)) return nullptr;
  std::shared_ptr<Recurrence> recurrence(new Recurrence());
  for (icalproperty* line = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY); line;
       line = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY)) {
    const icalrecurrencetype rule = icalproperty_get_rrule(line);
    // One refused rule gives up the whole repetition, while a refused excluding rule further down
    // is merely skipped.
    if (!iterates(rule, first)) return nullptr;
    recurrence->rules_.push_back(rule);
  }
  for (icalproperty* line = icalcomponent_get_first_property(master, ICAL_EXRULE_PROPERTY); line;
       line = icalcomponent_get_next_property(master, ICAL_EXRULE_PROPERTY)) {
    const icalrecurrencetype rule = icalproperty_get_exrule(line);
    if (iterates(rule, first)) recurrence->excluding_rules_.push_back(rule);
  }
  for (icalproperty* line = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY); line;
       line = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY)) {
    const icaltimetype date = icalproperty_get_datetime_with_component(line, master);
    if (icaltime_is_null_time(date)) continue;
    // A date without a time strikes out whatever starts on that day; a date with a time strikes
    // out only the start at that very second.
    if (date.is_date)
      recurrence->excluded_days_.push_back(day_key(date));
    else
      recurrence->excluded_.push_back(seconds_of(date));
  }
  std::sort(recurrence->excluded_.begin(), recurrence->excluded_.end());
  std::sort(recurrence->excluded_days_.begin(), recurrence->excluded_days_.end());
  for (icalproperty* line = icalcomponent_get_first_property(master, ICAL_RDATE_PROPERTY); line;
       line = icalcomponent_get_next_property(master, ICAL_RDATE_PROPERTY)) {
    const icaldatetimeperiodtype date = icalproperty_get_rdate(line);
    Start extra;
    // An extra date is either a period, with an end or a duration, or a plain time. A plain time
    // leaves the end empty, and end_of then applies the event's own length.
    if (!icaltime_is_null_time(date.period.start)) {
      extra.time = zoned(date.period.start, line, master);
      icaltimetype end = date.period.end;
      if (icaltime_is_null_time(end)) {
        end = extra.time;
        // A period starting at 10:00 with a duration of 5400 seconds ends at 11:30.
        icaltime_adjust(&end, 0, 0, 0, icaldurationtype_as_int(date.period.duration));
      }
      extra.end = seconds_of(zoned(end, line, master));
    } else if (!icaltime_is_null_time(date.time)) {
      extra.time = zoned(date.time, line, master);
    } else {
      continue;
    }
    extra.seconds = seconds_of(extra.time);
    recurrence->extra_dates_.push_back(extra);
  }
  // Exclusions alone do not make an event repeat.
  if (recurrence->rules_.empty() && recurrence->extra_dates_.empty()) return nullptr;

  recurrence->first_ = first;
  // An event without an end has length zero.
  recurrence->seconds_long_ = fields.end.value_or(*fields.start) - *fields.start;
  if (first.is_date) {
    const icaltimetype end = icalcomponent_get_dtend(master);
    // The end date is the day after the last one: from 1 May to 3 May is 172800 / 86400 = 2 days.
    // Without an end date the event takes one day.
    recurrence->days_long_ =
        icaltime_is_null_time(end) || !end.is_date
            ? 1
            : static_cast<int>((icaltime_as_timet(end) - icaltime_as_timet(first)) / 86400);
  }
  // Overrides are sibling events in the same file that share the UID and name the occurrence they
  // replace.
  for (icalcomponent* other = icalcomponent_get_first_component(top.get(), ICAL_VEVENT_COMPONENT);
       other; other = icalcomponent_get_next_component(top.get(), ICAL_VEVENT_COMPONENT)) {
    icalproperty* replaces = icalcomponent_get_first_property(other, ICAL_RECURRENCEID_PROPERTY);
    if (other == master || !replaces || !is_same_event(other, master)) continue;
    const icaltimetype instead = icalproperty_get_datetime_with_component(replaces, other);
    if (icaltime_is_null_time(instead)) continue;
    // Cancelled overrides are kept as well: expand does not offer them, but replaced must still
    // find them to suppress the original start.
    recurrence->moved_.push_back({seconds_of(instead),
                                  icalcomponent_get_status(other) == ICAL_STATUS_CANCELLED,
                                  fields_of(other)});
  }
  std::sort(recurrence->moved_.begin(), recurrence->moved_.end(),
            [](const Moved& a, const Moved& b) { return a.replaces < b.replaces; });
  // Moved last, because the loop above still reads from it.
  recurrence->top_ = std::move(top);
  return recurrence;
}

void Recurrence::expand(double start, double end,
                        const std::function<bool(const Occurrence&)>& offer) const {
  for (const auto& moved : moved_) {
    // Overrides are tested by their own new times, so an occurrence moved into the range from
    // outside is offered too.
    if (moved.cancelled || !moved.fields.start) continue;
    const double from = *moved.fields.start;
    const double to = moved.fields.end.value_or(from);
    if (from <= end && to >= start) offer({from, to, &moved.fields});
  }
  long steps = kMostRuleSteps;
  // The event's own start is a candidate even when no rule produces it, but exclusions and
  // overrides apply to it like to the others.
  std::vector<Start> starts{{seconds_of(first_), first_, std::nullopt}};
  starts.insert(starts.end(), extra_dates_.begin(), extra_dates_.end());
  for (const auto& rule : rules_) follow(rule, start, end, steps, starts);
  std::vector<Start> excluding;
  for (const auto& rule : excluding_rules_) follow(rule, start, end, steps, excluding);
  // A copy, since the excluding rules yield different starts for each range; it has to be sorted
  // again before contains may search it.
  std::vector<double> excluded = excluded_;
  for (const auto& at : excluding) excluded.push_back(at.seconds);
  std::sort(excluded.begin(), excluded.end());
  // The event's own start first among equals: a rule that lands on it again
  // or an extra date that names it is the same occurrence.
  std::stable_sort(starts.begin(), starts.end(),
                   [](const Start& a, const Start& b) { return a.seconds < b.seconds; });
  std::optional<double> previous;
  for (const auto& at : starts) {
    // The starts are sorted, so nothing after this one can reach back into the range.
    if (at.seconds > end) break;
    if (previous == at.seconds) continue;
    previous = at.seconds;
    const double until = end_of(at);
    if (until < start || replaced(at.seconds) || contains(excluded, at.seconds) ||
        std::binary_search(excluded_days_.begin(), excluded_days_.end(), day_key(at.time)))
      continue;
    if (!offer({at.seconds, until, nullptr})) return;
  }
}

// Appends the starts one rule yields near the range and lowers the shared budget. The rule is
// taken by value because its end is overwritten below.
void Recurrence::follow(icalrecurrencetype rule, double start, double end, long& steps,
                        std::vector<Start>& starts) const {
  if (steps <= 0) return;
  const double first = seconds_of(first_);
  // A rule that counts its occurrences is followed from the first; any
  // other may begin just before the earliest start whose occurrence still
  // reaches the range.
  double from = first;
  // For a one-hour event and a range from 10 May 00:00, the walk begins at 8 May 23:00: one hour
  // and one spare day earlier.
  if (rule.count == 0) from = std::max(first, start - seconds_long_ - days_long_ * kDay - kDay);
  const double period = period_of(rule.freq) * std::max<short>(rule.interval, 1);
  // The remaining budget also bounds the span: with 1000 steps left, a daily rule is looked at for
  // at most 1000 days.
  double to = std::min(end + kDay, from + period * static_cast<double>(steps));
  if (!icaltime_is_null_time(rule.until)) to = std::min(to, seconds_of(rule.until));
  if (to < from) return;
  // The rule ends where the listing stops looking, so libical never
  // searches past it for an occurrence that may never come.
  rule.until = time_like(to, first_);
  icalrecur_iterator* iterator = icalrecur_iterator_new(rule, first_);
  if (!iterator) return;
  if (from > first) icalrecur_iterator_set_start(iterator, time_like(from, first_));
  long taken = 0;
  for (; taken < steps; ++taken) {
    const icaltimetype at = icalrecur_iterator_next(iterator);
    if (icaltime_is_null_time(at)) break;
    const double seconds = seconds_of(at);
    // The span runs up to a day past the range, so the exact limit is applied here.
    if (seconds > end) break;
    starts.push_back({seconds, at, std::nullopt});
  }
  icalrecur_iterator_free(iterator);
  // Charges the periods crossed when they outnumber the starts found: a daily rule that matches 12
  // times in 365 days costs 365 steps, not 12.
  steps -= std::max(taken, static_cast<long>(std::ceil((to - from) / period)));
}

double Recurrence::end_of(const Start& start) const {
  if (start.end) return *start.end;
  if (!start.time.is_date) return start.seconds + seconds_long_;
  // Adding calendar days rather than multiples of 86400 seconds keeps the end at midnight when the
  // clocks change in between.
  icaltimetype end = start.time;
  icaltime_adjust(&end, days_long_, 0, 0, 0);
  return seconds_of(end);
}

// Relies on moved_ being sorted by the start it replaces, as `of` leaves it.
bool Recurrence::replaced(double start) const {
  const auto found =
      std::lower_bound(moved_.begin(), moved_.end(), start,
                       [](const Moved& moved, double seconds) { return moved.replaces < seconds; });
  return found != moved_.end() && found->replaces == start;
}

}  // namespace kelvo::platform::calendar::vdir
