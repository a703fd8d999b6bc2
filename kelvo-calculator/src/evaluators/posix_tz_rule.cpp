/*
 * Turns the text of a POSIX time zone rule into offsets for given instants. The parser walks the
 * text once with a forward cursor and gives up at the first thing that does not fit. The instant
 * lookup rebuilds the switches of the surrounding years and picks the interval that holds the
 * instant; the wall-clock lookup calls it once per offset and compares the results. Offsets are
 * kept as seconds east of UTC, so local time is UTC plus offset throughout. A separate helper cuts
 * the rule text out of the bytes of a zone file.
 */
#include "posix_tz_rule.h"

#include <algorithm>
#include <vector>

namespace kelvo::calculator::timezone {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// A cursor over the rule text that only moves forward. A failed read may leave it partway through
// a field, so callers drop the whole parse instead of trying another form.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // The '\0' returned at the end equals none of the characters the parser asks for, so take()
  // fails there without a bounds test of its own.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // "GMT", or a quoted "<+0330>" for names with digits and signs.
  std::optional<std::string> name() {
    const auto is_alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto is_quoted = [&](char c) {
      return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-';
    };
    const bool quoted = take('<');
    const std::size_t start = pos_;
    while (!at_end() && (quoted ? is_quoted(peek()) : is_alpha(peek()))) ++pos_;
    const std::string result(text_.substr(start, pos_ - start));
    if (quoted && !take('>')) return std::nullopt;
    // The brackets are not counted: "<+03>" yields the three characters "+03" and passes.
    if (result.size() < 3) return std::nullopt;
    return result;
  }

  // [+|-]h[h...][:mm[:ss]] in seconds, the hours at most `max_hours`.
  std::optional<std::int32_t> clock(int max_hours) {
    std::int32_t sign = 1;
    if (take('-')) {
      sign = -1;
    } else {
      take('+');
    }
    // Three digits are needed because change times may run to 167 hours; max_hours then sets the
    // real limit.
    const auto hours = number(3);
    if (!hours || *hours > max_hours) return std::nullopt;
    std::int32_t total = *hours * 3600;
    // The first round reads minutes, the second seconds. Stopping at a missing ':' means seconds
    // can only follow minutes.
    for (const std::int32_t unit : {60, 1}) {
      if (!take(':')) break;
      const auto part = number(2);
      if (!part || *part > 59) return std::nullopt;
      total += *part * unit;
    }
    // The sign covers the whole value: "-1:30" is -(3600 + 1800) = -5400, not -3600 + 1800.
    return sign * total;
  }

  // Reads at most max_digits digits and leaves any further ones for the next read. The callers'
  // limit of three or fewer also keeps the value far from overflowing an int.
  std::optional<int> number(std::size_t max_digits) {
    int value = 0;
    std::size_t digits = 0;
    while (digits < max_digits && peek() >= '0' && peek() <= '9') {
      value = value * 10 + (text_[pos_++] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Offsets reach a day either way; change times reach a week (version 3 files).
constexpr int kMaxOffsetHours = 24;
// One hour short of a week: 7 * 24 - 1.
constexpr int kMaxChangeHours = 167;

std::optional<PosixTzRule::ChangeDay> read_change_day(Reader& in) {
  using Form = PosixTzRule::ChangeDay::Form;
  PosixTzRule::ChangeDay day;
  if (in.take('M')) {
    const auto month = in.number(2);
    if (!month || !in.take('.')) return std::nullopt;
    const auto week = in.number(1);
    if (!week || !in.take('.')) return std::nullopt;
    const auto weekday = in.number(1);
    if (!weekday) return std::nullopt;
    // Weekday 0 is Sunday, so "M3.5.0" is the last Sunday of March. The ranges must hold here
    // because day_of() builds calendar values from them unchecked.
    if (*month < 1 || *month > 12 || *week < 1 || *week > 5 || *weekday > 6) return std::nullopt;
    day.form = Form::MonthWeekDay;
    day.month = *month;
    day.week = *week;
    day.weekday = *weekday;
    return day;
  }
  const bool julian = in.take('J');
  const auto n = in.number(3);
  if (!n) return std::nullopt;
  // The J form counts from 1, the plain form from 0, so only the J form has to refuse 0.
  if (julian ? (*n < 1 || *n > 365) : *n > 365) return std::nullopt;
  day.form = julian ? Form::JulianNoLeap : Form::ZeroBased;
  day.day = *n;
  return day;
}

std::optional<PosixTzRule::Change> read_change(Reader& in) {
  const auto day = read_change_day(in);
  if (!day) return std::nullopt;
  PosixTzRule::Change change{*day};
  if (in.take('/')) {
    const auto time = in.clock(kMaxChangeHours);
    if (!time) return std::nullopt;
    // Without a "/time" part the field keeps its default of 7200 seconds, 02:00.
    change.time_of_day = *time;
  }
  return change;
}

// Gives the date of a change in one year, as a day count without time or offset. It relies on the
// ranges checked by read_change_day().
sys_days day_of(std::chrono::year year, const PosixTzRule::ChangeDay& change) {
  using Form = PosixTzRule::ChangeDay::Form;
  const sys_days new_year{year / std::chrono::January / 1};
  switch (change.form) {
    case Form::JulianNoLeap: {
      // J60 is 1 March in every year. In a leap year that is 60 days after New Year, so one is
      // added to 60 - 1; J59, 28 February, needs no shift.
      const bool after_leap_day = year.is_leap() && change.day >= 60;
      return new_year + days{change.day - 1 + (after_leap_day ? 1 : 0)};
    }
    case Form::ZeroBased:
      // Day 365 exists only in leap years; in other years it lands on 1 January of the next year.
      return new_year + days{change.day};
    case Form::MonthWeekDay: {
      const std::chrono::month month(static_cast<unsigned>(change.month));
      const std::chrono::weekday weekday(static_cast<unsigned>(change.weekday));
      // Week 5 means the last such weekday, since a month may have only four. Weeks 1 to 4 exist
      // in every month.
      if (change.week == 5) return sys_days{year / month / weekday[std::chrono::last]};
      return sys_days{year / month / weekday[static_cast<unsigned>(change.week)]};
    }
  }
  return new_year;
}

struct Switch {
  sys_seconds at;
  bool to_dst;
};

}  // namespace

std::optional<PosixTzRule> PosixTzRule::parse(std::string_view text) {
  Reader in(text);
  PosixTzRule rule;
  auto standard_name = in.name();
  const auto standard_offset = in.clock(kMaxOffsetHours);
  if (!standard_name || !standard_offset) return std::nullopt;
  // The text counts hours west of Greenwich; offsets here count east.
  rule.standard_ = {seconds{-*standard_offset}, false, std::move(*standard_name)};
  // Text with a standard side only, such as "EST5", is a complete rule with one constant offset,
  // here -18000 seconds.
  if (in.at_end()) return rule;

  auto daylight_name = in.name();
  if (!daylight_name) return std::nullopt;
  DaylightSaving daylight;
  // The default when no daylight offset is written is one hour ahead of standard: "GMT0BST" puts
  // BST at 3600 seconds.
  daylight.offset = {rule.standard_.utc_offset + std::chrono::hours{1}, true,
                     std::move(*daylight_name)};
  if (!in.at_end() && in.peek() != ',') {
    const auto offset = in.clock(kMaxOffsetHours);
    if (!offset) return std::nullopt;
    daylight.offset.utc_offset = seconds{-*offset};
  }
  // Zone files always say when daylight time applies; a guessed default
  // would be wrong for most of the world.
  if (!in.take(',')) return std::nullopt;
  const auto start = read_change(in);
  if (!start || !in.take(',')) return std::nullopt;
  const auto end = read_change(in);
  // Anything left after the second change makes the text invalid.
  if (!end || !in.at_end()) return std::nullopt;
  daylight.start = *start;
  daylight.end = *end;
  rule.daylight_ = std::move(daylight);
  return rule;
}

RulePeriod PosixTzRule::period_at(sys_seconds at) const {
  // Without a daylight side one period covers all representable time.
  if (!daylight_) return {sys_seconds::min(), sys_seconds::max(), standard_};

  // The changes of the neighbouring years too: a change time far past
  // midnight, or a large offset, carries a year's change into the next.
  const std::chrono::year year = std::chrono::year_month_day{std::chrono::floor<days>(at)}.year();
  std::vector<Switch> changes;
  for (int delta = -2; delta <= 2; ++delta) {
    const std::chrono::year y = year + std::chrono::years{delta};
    // Subtracting the offset in force just before the change turns local time into UTC: standard
    // for the start, daylight for the end. With BST at 3600, an end at 02:00 local is 01:00 UTC.
    changes.push_back({sys_seconds{day_of(y, daylight_->start.day)} +
                           seconds{daylight_->start.time_of_day} - standard_.utc_offset,
                       true});
    changes.push_back({sys_seconds{day_of(y, daylight_->end.day)} +
                           seconds{daylight_->end.time_of_day} - daylight_->offset.utc_offset,
                       false});
  }
  // A year's end meeting the next year's start is daylight time all year.
  std::stable_sort(changes.begin(), changes.end(), [](const Switch& a, const Switch& b) {
    // At equal instants the switch to daylight time sorts last, so that it wins when the loop
    // below merges them.
    return a.at < b.at || (a.at == b.at && !a.to_dst && b.to_dst);
  });
  std::vector<Switch> effective;
  for (const Switch& change : changes) {
    if (!effective.empty() && effective.back().at == change.at) {
      effective.back().to_dst = change.to_dst;
    } else {
      effective.push_back(change);
    }
  }
  // Merging can leave neighbours that switch to the same side. Only the first of such a run
  // changes anything, so the others go, and a period can then span several years.
  const auto no_change =
      std::unique(effective.begin(), effective.end(),
                  [](const Switch& a, const Switch& b) { return a.to_dst == b.to_dst; });
  effective.erase(no_change, effective.end());

  const auto next = std::upper_bound(effective.begin(), effective.end(), at,
                                     [](sys_seconds t, const Switch& c) { return t < c.at; });
  // An instant before the first switch is on the side that switch leaves. The list has at least
  // one entry, so front() is valid.
  const bool dst = next == effective.begin() ? !effective.front().to_dst : std::prev(next)->to_dst;
  // These edges stand in where no switch bounds the period. They depend on the year asked about
  // and are not real changes.
  const sys_seconds window_begin{
      sys_days{(year - std::chrono::years{2}) / std::chrono::January / 1}};
  const sys_seconds window_end{sys_days{(year + std::chrono::years{3}) / std::chrono::January / 1}};
  return {next == effective.begin() ? window_begin : std::prev(next)->at,
          next == effective.end() ? window_end : next->at, dst ? daylight_->offset : standard_};
}

LocalRulePeriods PosixTzRule::periods_at(std::chrono::local_seconds at) const {
  std::vector<seconds> offsets{standard_.utc_offset};
  if (daylight_) offsets.push_back(daylight_->offset.utc_offset);
  std::sort(offsets.begin(), offsets.end());

  std::vector<RulePeriod> matches;
  for (const seconds offset : offsets) {
    RulePeriod period = period_at(sys_seconds{at.time_since_epoch() - offset});
    // An offset counts only if the instant it leads to really has that offset. With
    // "GMT0BST,M3.5.0/1,M10.5.0", 01:30 on the October change day passes with both 3600 and 0, so
    // it is ambiguous; on the March change day it passes with neither.
    if (period.offset.utc_offset != offset) continue;
    // If both sides have the same offset, both rounds can find the same period, which must not
    // count as ambiguous.
    if (matches.empty() || matches.front() != period) matches.push_back(std::move(period));
  }
  std::sort(matches.begin(), matches.end(),
            [](const RulePeriod& a, const RulePeriod& b) { return a.begin < b.begin; });
  LocalRulePeriods result;
  if (matches.size() == 1) {
    result.first = std::move(matches.front());
  } else if (matches.size() == 2) {
    result.kind = LocalRulePeriods::Kind::Ambiguous;
    result.first = std::move(matches.front());
    result.second = std::move(matches.back());
  } else {
    // Reading the wall clock with the larger offset gives the earlier instant.
    result.kind = LocalRulePeriods::Kind::Nonexistent;
    result.first = period_at(sys_seconds{at.time_since_epoch() - offsets.back()});
    result.second = period_at(sys_seconds{at.time_since_epoch() - offsets.front()});
  }
  return result;
}

std::optional<std::string> tzif_footer(std::string_view file_bytes) {
  constexpr std::string_view kMagic = "TZif";
  constexpr std::size_t kHeaderSize = 44;
  // The two extra bytes are the newlines that enclose the footer.
  if (file_bytes.size() < kHeaderSize + 2 || !file_bytes.starts_with(kMagic)) return std::nullopt;
  // A version 1 file has a zero byte here and carries no footer.
  if (file_bytes[4] < '2' || file_bytes[4] > '9') return std::nullopt;
  if (file_bytes.back() != '\n') return std::nullopt;
  // The search starts one byte before the closing newline, so it finds the opening one.
  const std::size_t opening = file_bytes.rfind('\n', file_bytes.size() - 2);
  if (opening == std::string_view::npos || opening < kHeaderSize) return std::nullopt;
  std::string footer(file_bytes.substr(opening + 1, file_bytes.size() - opening - 2));
  if (footer.empty()) return std::nullopt;
  return footer;
}

}  // namespace kelvo::calculator::timezone
