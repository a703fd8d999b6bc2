#pragma once
// A repeating event of a vdir item, expanded over a range through libical:
// its rules (RRULE), extra dates (RDATE), excluded dates and rules (EXDATE,
// EXRULE) and the overrides (RECURRENCE-ID) that move or cancel one
// occurrence. The event's own start is always its first occurrence.

#include <functional>
#include <memory>
#include <vector>

#include "kelvo/platform/calendar.h"
#include "kelvo/platform/calendar_store_vdir.h"
#include "vdir_ical.h"

namespace kelvo::platform::calendar::vdir {

struct Occurrence {
  double start = 0;  // seconds since the epoch
  double end = 0;
  const StoreEvent* moved = nullptr;  // an override's fields; null: the event's own
};

class Recurrence {
 public:
  // Nothing when the event does not repeat, or repeats by a rule libical
  // refuses: it is then listed once, at its own start.
  // `fields_of` reads an override's fields as the event's own are read.
  static std::shared_ptr<const Recurrence> of(Component top, icalcomponent* master,
                                              const StoreEvent& fields,
                                              StoreEvent (*fields_of)(icalcomponent*));

  // Offers each occurrence overlapping [start, end]: the moved ones first,
  // then the others earliest first, until `offer` answers false. The
  // event's rules are followed within kMostRuleSteps between them, so that
  // one which matches rarely, or never, cannot hold the worker for hours
  // inside libical.
  void expand(double start, double end, const std::function<bool(const Occurrence&)>& offer) const;

 private:
  struct Moved {
    double replaces = 0;  // the start of the occurrence it stands for
    bool cancelled = false;
    StoreEvent fields;
  };
  struct Start {
    double seconds = 0;
    icaltimetype time;
    std::optional<double> end;  // an extra date's own end, when it is a period
  };

  Recurrence() = default;
  void follow(icalrecurrencetype rule, double start, double end, long& steps,
              std::vector<Start>& starts) const;
  double end_of(const Start& start) const;
  bool replaced(double start) const;

  Component top_;  // keeps the zones the times point at
  icaltimetype first_;
  double seconds_long_ = 0;  // a timed event's length
  int days_long_ = 0;        // an all-day event's length
  std::vector<icalrecurrencetype> rules_;
  std::vector<icalrecurrencetype> excluding_rules_;
  std::vector<Start> extra_dates_;
  std::vector<double> excluded_;    // sorted
  std::vector<int> excluded_days_;  // sorted, as yyyymmdd on the event's own clock
  std::vector<Moved> moved_;        // by the start they replace
};

}  // namespace kelvo::platform::calendar::vdir
