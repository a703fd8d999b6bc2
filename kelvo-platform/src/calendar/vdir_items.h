#pragma once
// One item of a vdir calendar folder: an iCalendar file holding one event
// (VEVENT, with the overrides of its occurrences) or one to-do (VTODO),
// read and written through libical. Times are seconds since the epoch;
// dates without a zone (all-day items, floating times) are read in the
// local zone, as calendar tools show them.

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/platform/calendar.h"
#include "vdir_recurrence.h"

namespace kelvo::platform::calendar::vdir {

struct Item {
  ItemKind kind = ItemKind::Event;
  std::optional<std::string> uid;
  StoreEvent event;        // for an event; its calendar is the folder's, set by the caller
  StoreReminder reminder;  // for a to-do; likewise
  std::shared_ptr<const Recurrence> recurrence;  // for an event that repeats
};

// The file's event (the first that overrides no occurrence, else the first
// of all), else its first to-do; nothing when it holds neither or is no
// iCalendar text.
std::optional<Item> parse_item(std::string_view text);

// A whole file for a new item with this UID, stamped `now`.
std::string event_file(const NewEvent& event, const std::string& uid, std::time_t now);
std::string reminder_file(const NewReminder& reminder, const std::string& uid, std::time_t now);

// The file with its to-do marked completed (or open again), every other
// property kept; nothing when the text holds no to-do.
std::optional<std::string> with_completion(std::string_view text, bool completed, std::time_t now);

}  // namespace kelvo::platform::calendar::vdir
