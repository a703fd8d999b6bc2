/*
 * Keeps the earliest of the offered occurrences within a limit on their number and one on their
 * text. The heap has the latest on top, so offer adds first and then pops until both limits hold,
 * with text_ following each step.
 */
#include "kept_occurrences.h"

#include <algorithm>

namespace kelvo::platform::calendar {

namespace {

std::size_t text_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// What the occurrence's record will hold of text, its calendar's included.
std::size_t text_of_occurrence(const StoreEvent& fields, const StoreCalendar& calendar) {
  return text_size(fields.event_identifier) + text_size(fields.title) + text_size(fields.location) +
         text_size(fields.notes) + text_size(fields.url) + text_size(calendar.id) +
         text_size(calendar.title);
}

}  // namespace

bool KeptOccurrences::offer(double start, double end, const StoreEvent& fields,
                            const StoreCalendar& calendar, std::size_t item) {
  const std::size_t text = text_of_occurrence(fields, calendar);
  const bool full = kept_.size() >= kMostOccurrences || text_ + text > kMostOccurrenceText;
  // Once a limit is reached, an occurrence no earlier than the latest kept would be the first to
  // go.
  if (full && (kept_.empty() || start >= kept_.top().start)) return false;
  const std::uint64_t offered = offers_++;
  kept_.push({start, end, &fields, item, text, offered});
  text_ += text;
  bool dropped_this = false;
  while (kept_.size() > kMostOccurrences || text_ > kMostOccurrenceText) {
    // A long text can push out several, this one included. If room were for three, with starts 1,
    // 5 and 9, an offer at 4 would push out 9 and be kept.
    dropped_this = dropped_this || kept_.top().offered == offered;
    text_ -= kept_.top().text;
    kept_.pop();
  }
  return !dropped_this;
}

std::vector<KeptOccurrences::Kept> KeptOccurrences::take() {
  std::vector<Kept> kept;
  kept.reserve(kept_.size());
  for (; !kept_.empty(); kept_.pop()) kept.push_back(kept_.top());
  // The heap gives up the latest first.
  std::reverse(kept.begin(), kept.end());
  text_ = 0;
  return kept;
}

}  // namespace kelvo::platform::calendar
