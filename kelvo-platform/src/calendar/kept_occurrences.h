#pragma once
// The occurrences of repeating events that one listing keeps: the earliest,
// at most kMostOccurrences of them carrying at most kMostOccurrenceText
// bytes of text between them, so that neither a rule repeating every minute
// over four years nor one that repeats long notes fills memory. What is kept
// is whole up to the latest start kept.

#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

#include "kelvo/platform/calendar.h"
#include "kelvo/platform/calendar_store_vdir.h"

namespace kelvo::platform::calendar {

class KeptOccurrences {
 public:
  struct Kept {
    double start = 0;
    double end = 0;
    const StoreEvent* fields = nullptr;
    std::size_t item = 0;  // the caller's, to tell where the fields came from
    std::size_t text = 0;
    std::uint64_t offered = 0;  // the order of offers, for a stable cut among equal starts
  };

  // False when neither this occurrence nor a later one of the same event
  // (which carries the same text) can be kept.
  bool offer(double start, double end, const StoreEvent& fields, const StoreCalendar& calendar,
             std::size_t item);
  // The kept ones, earliest first.
  std::vector<Kept> take();

 private:
  struct Later {
    bool operator()(const Kept& a, const Kept& b) const {
      return a.start != b.start ? a.start < b.start : a.offered < b.offered;
    }
  };
  std::priority_queue<Kept, std::vector<Kept>, Later> kept_;  // the latest on top
  std::size_t text_ = 0;
  std::uint64_t offers_ = 0;
};

}  // namespace kelvo::platform::calendar
