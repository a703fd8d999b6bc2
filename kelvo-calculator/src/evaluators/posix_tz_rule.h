#pragma once
// The rule a compiled zone file ends with ("GMT0BST,M3.5.0/1,M10.5.0"): the
// zone's offsets for every instant after its last listed change. Zone files
// list changes only up to a point (2037 at the latest), so answers beyond it
// come from this rule.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::calculator::timezone {

// One side of a rule: its offset east of UTC and its abbreviation.
struct RuleOffset {
  std::chrono::seconds utc_offset{0};
  bool is_dst = false;
  std::string abbreviation;
  bool operator==(const RuleOffset&) const = default;
};

// An interval of constant offset, [begin, end).
struct RulePeriod {
  std::chrono::sys_seconds begin;
  std::chrono::sys_seconds end;
  RuleOffset offset;
  bool operator==(const RulePeriod&) const = default;
};

// How a wall-clock reading maps to instants: once, not at all (skipped by a
// change forward; `first` before the gap, `second` after) or twice (repeated
// by a change back; `first` is the earlier).
struct LocalRulePeriods {
  enum class Kind { Unique, Nonexistent, Ambiguous };
  Kind kind = Kind::Unique;
  RulePeriod first;
  RulePeriod second;
};

class PosixTzRule {
 public:
  // The day a change happens on: "Jn" (1-365, 29 February never counted),
  // "n" (0-365, counted) or "Mm.w.d" (weekday d of week w, 5 = last, of month m).
  struct ChangeDay {
    enum class Form { JulianNoLeap, ZeroBased, MonthWeekDay };
    Form form = Form::MonthWeekDay;
    int day = 0;  // Jn and n forms
    int month = 0, week = 0, weekday = 0;
  };
  struct Change {
    ChangeDay day;
    std::int32_t time_of_day = 7200;  // seconds of local time, may be negative or above a day
  };
  struct DaylightSaving {
    RuleOffset offset;
    Change start;  // reckoned in standard time
    Change end;    // reckoned in daylight time
  };

  // Nothing for a text that is not a complete rule, including one that
  // names a daylight side without saying when it applies.
  static std::optional<PosixTzRule> parse(std::string_view text);

  RulePeriod period_at(std::chrono::sys_seconds at) const;
  LocalRulePeriods periods_at(std::chrono::local_seconds at) const;
  std::chrono::seconds standard_offset() const { return standard_.utc_offset; }

 private:
  RuleOffset standard_;
  std::optional<DaylightSaving> daylight_;
};

// The rule text a version 2 or later zone file ends with, between its last
// two newlines; nothing for a version 1 file, a file without one or a
// damaged one.
std::optional<std::string> tzif_footer(std::string_view file_bytes);

}  // namespace kelvo::calculator::timezone
