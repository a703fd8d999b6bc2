// The records' JSON form and the mappings from the store's objects: every
// key always written, empty optional texts as null.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_append.h"
#include "kelvo/platform/calendar.h"

namespace kelvo::platform::calendar {

namespace {

// Folds empty text into absent, so readers have a single form of "nothing" to handle.
std::optional<std::string> nonempty(std::optional<std::string> text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string_view label_of(AccessKind kind) {
  return kind == AccessKind::Calendar ? "Calendar" : "Reminders";
}

std::string_view to_string(AccessState state) {
  switch (state) {
    case AccessState::NotDetermined:
      return "notDetermined";
    case AccessState::Granted:
      return "granted";
    case AccessState::Denied:
      return "denied";
    case AccessState::WriteOnly:
      return "writeOnly";
    case AccessState::Unsupported:
      return "unsupported";
  }
  // Reached only by a value outside the enumerators, which then reads as denied.
  return "denied";
}

// Any number other than 0, 3 and 4 reads as Denied, including ones a store may add later.
// Unsupported never comes from here.
AccessState access_state_of(int status) {
  switch (status) {
    case 0:
      return AccessState::NotDetermined;
    case 3:
      return AccessState::Granted;
    case 4:
      return AccessState::WriteOnly;
    default:
      return AccessState::Denied;
  }
}

KELVO_FIELDS(CalendarSource, id, title, source_title, read_only);
KELVO_FIELDS_TO_JSON(CalendarSource);

KELVO_FIELDS(CalendarEvent, id, calendar_id, calendar_title, title, start_at, end_at, is_all_day,
             location, notes, url);
KELVO_FIELDS_TO_JSON(CalendarEvent);

namespace {

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, *text);
  else
    out += "null";
}

}  // namespace

// Writes the keys by hand, in the order of the field list above, so a field added to CalendarEvent
// has to be added here as well.
std::string events_json_text(const std::vector<CalendarEvent>& events) {
  std::string out;
  // The 256 bytes per event are an estimate that saves regrowth, not a limit; the 2 is for the
  // brackets. Three events reserve 770 bytes.
  out.reserve(events.size() * 256 + 2);
  out += '[';
  for (const auto& event : events) {
    // Only the opening bracket is in the text before the first event, so the comma starts with the
    // second.
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_json_string(out, event.id);
    out += ",\"calendarId\":";
    append_json_string(out, event.calendar_id);
    out += ",\"calendarTitle\":";
    append_json_string(out, event.calendar_title);
    out += ",\"title\":";
    append_json_string(out, event.title);
    out += ",\"startAt\":";
    append_json_integer(out, event.start_at);
    out += ",\"endAt\":";
    append_json_integer(out, event.end_at);
    out += ",\"isAllDay\":";
    append_json_bool(out, event.is_all_day);
    out += ",\"location\":";
    append_optional_text(out, event.location);
    out += ",\"notes\":";
    append_optional_text(out, event.notes);
    out += ",\"url\":";
    append_optional_text(out, event.url);
    out += '}';
  }
  out += ']';
  return out;
}

KELVO_FIELDS(ReminderItem, id, list_id, list_title, title, is_completed, due_at, priority, notes);
KELVO_FIELDS_TO_JSON(ReminderItem);

// Rounds to whole milliseconds and clamps to the 64-bit range: 0.0625 seconds is 62.5 ms and gives
// 63, while -0.0625 gives -63. Infinities end at the limits.
std::int64_t date_to_ms(double seconds) {
  const double milliseconds = std::round(seconds * 1000.0);  // halves away from zero
  // NaN has to be caught here, because both range comparisons below are false for it and the cast
  // would be undefined.
  if (std::isnan(milliseconds)) return 0;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (milliseconds <= static_cast<double>(kMin)) return kMin;
  // As a double, kMax rounds up to 2^63, which no longer fits, so equality has to be caught as
  // well.
  if (milliseconds >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int64_t>(milliseconds);
}

// The fraction may be inexact in binary; the rounding in date_to_ms brings ordinary dates back to
// the same millisecond.
double ms_to_seconds(std::int64_t milliseconds) {
  return static_cast<double>(milliseconds) / 1000.0;
}

// A missing id or title becomes an empty string, while a missing or empty source title stays
// absent. The modification flag is inverted into read_only.
CalendarSource source_fields(const StoreCalendar& calendar) {
  return {calendar.id.value_or(""), calendar.title.value_or(""), nonempty(calendar.source_title),
          !calendar.allows_modifications};
}

// Takes the event by value so that its texts can be moved out instead of copied.
CalendarEvent event_to_dto(StoreEvent event) {
  CalendarEvent dto;
  // The event identifier is preferred; when it is absent or empty the item identifier stands in,
  // and with neither the id is empty.
  dto.id = event.event_identifier && !event.event_identifier->empty()
               ? std::move(*event.event_identifier)
               : std::move(event.item_identifier).value_or("");
  if (event.calendar) {
    dto.calendar_id = std::move(event.calendar->id).value_or("");
    dto.calendar_title = std::move(event.calendar->title).value_or("");
  }
  dto.title = std::move(event.title).value_or("");
  // A missing date becomes 0, so in list_events such an event sorts with those that start at time
  // zero.
  dto.start_at = event.start ? date_to_ms(*event.start) : 0;
  dto.end_at = event.end ? date_to_ms(*event.end) : 0;
  dto.is_all_day = event.all_day;
  dto.location = nonempty(std::move(event.location));
  dto.notes = nonempty(std::move(event.notes));
  dto.url = nonempty(std::move(event.url));
  return dto;
}

ReminderItem reminder_to_dto(const StoreReminder& reminder) {
  ReminderItem dto;
  if (reminder.calendar) {
    dto.list_id = reminder.calendar->id.value_or("");
    dto.list_title = reminder.calendar->title.value_or("");
  }
  dto.is_completed = reminder.completed;
  // Over the 32-bit range reads as no priority rather than a wrapped one.
  dto.priority = reminder.priority > std::numeric_limits<std::int32_t>::max() ||
                         reminder.priority < std::numeric_limits<std::int32_t>::min()
                     ? 0
                     : static_cast<std::int32_t>(reminder.priority);
  dto.id = reminder.item_identifier.value_or("");
  dto.title = reminder.title.value_or("");
  // Unlike an event's dates, a missing due date stays absent, which lets reminder_before put
  // undated items after dated ones.
  if (reminder.due) dto.due_at = date_to_ms(*reminder.due);
  dto.notes = nonempty(reminder.notes);
  return dto;
}

// Open reminders come before completed ones, then dated before undated, then earlier due times,
// then titles. Two that tie on all four compare false both ways, as stable_sort requires.
bool reminder_before(const ReminderItem& a, const ReminderItem& b) {
  if (a.is_completed != b.is_completed) return !a.is_completed;
  if (a.due_at.has_value() != b.due_at.has_value()) return a.due_at.has_value();
  // Both sides agree on having a date here, so testing one is enough before reading both.
  if (a.due_at && *a.due_at != *b.due_at) return *a.due_at < *b.due_at;
  return a.title < b.title;  // std::string compares bytes as unsigned char
}

}  // namespace kelvo::platform::calendar
