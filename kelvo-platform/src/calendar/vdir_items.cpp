/*
 * Turns iCalendar text into items and back through libical. parse_item looks for an event first
 * and then for a to-do, event_file and reminder_file build a calendar around one new item, and
 * with_completion changes a few properties of existing text and leaves the others. A Component
 * frees the whole tree under it, so what is added to a tree belongs to it, and plain pointers into
 * it must not outlive it.
 */
#include "vdir_items.h"

#include <cmath>

#include "vdir_ical.h"

namespace kelvo::platform::calendar::vdir {

namespace {

Component parse_text(std::string_view text) {
  const std::string terminated(text);  // libical reads up to a NUL
  return Component(icalparser_parse_string(terminated.c_str()));
}

// The _r call hands over a buffer the caller must free, so the text is copied out first. A failure
// gives an empty string.
std::string serialised(icalcomponent* component) {
  char* text = icalcomponent_as_ical_string_r(component);
  if (!text) return {};
  std::string out(text);
  icalmemory_free_buffer(text);
  return out;
}

// The first component of this kind: the text's top one, or one inside its VCALENDAR.
icalcomponent* first_of(icalcomponent* top, icalcomponent_kind kind) {
  // A null top, from text that did not parse, is passed on as nothing found.
  if (!top) return nullptr;
  if (icalcomponent_isa(top) == kind) return top;
  return icalcomponent_get_first_component(top, kind);
}

std::optional<std::string> text_of(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// libical answers a null time for a property that is absent.
std::optional<double> seconds_if_set(const icaltimetype& time) {
  if (icaltime_is_null_time(time)) return std::nullopt;
  return seconds_of(time);
}

icaltimetype utc_time(double seconds) {
  return icaltime_from_timet_with_zone(static_cast<std::time_t>(std::floor(seconds)), 0,
                                       icaltimezone_get_utc_timezone());
}

// Asks for the first property anew each round, because removing one would upset a running
// iteration. Removal only detaches the property, so it must be freed here.
void remove_all(icalcomponent* component, icalproperty_kind kind) {
  while (icalproperty* property = icalcomponent_get_first_property(component, kind)) {
    icalcomponent_remove_property(component, property);
    icalproperty_free(property);
  }
}

// Leaves exactly one property of the kind, and the component owns it from then on.
void replace(icalcomponent* component, icalproperty* property) {
  remove_all(component, icalproperty_isa(property));
  icalcomponent_add_property(component, property);
}

Component new_calendar() {
  Component calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Kelvo//Calendars//EN"));
  return calendar;
}

// Leaves item_identifier and calendar unset, since the text tells neither; the store adds them. It
// is also handed to Recurrence::of as the reader for events.
StoreEvent event_of(icalcomponent* vevent) {
  StoreEvent event;
  event.event_identifier = text_of(icalcomponent_get_uid(vevent));
  event.title = text_of(icalcomponent_get_summary(vevent));
  const icaltimetype start = icalcomponent_get_dtstart(vevent);
  icaltimetype end = icalcomponent_get_dtend(vevent);
  event.all_day = !icaltime_is_null_time(start) && start.is_date;
  if (icaltime_is_null_time(end) && !icaltime_is_null_time(start)) {
    // Without an end an all-day item takes its day, a timed one no time at all.
    end = start;
    // The end is the first day no longer covered: an all-day item on 10 March ends on 11 March.
    if (start.is_date) icaltime_adjust(&end, 1, 0, 0, 0);
  }
  event.start = seconds_if_set(start);
  event.end = seconds_if_set(end);
  event.location = text_of(icalcomponent_get_location(vevent));
  event.notes = text_of(icalcomponent_get_description(vevent));
  if (icalproperty* url = icalcomponent_get_first_property(vevent, ICAL_URL_PROPERTY))
    event.url = text_of(icalproperty_get_url(url));
  return event;
}

StoreReminder reminder_of(icalcomponent* vtodo) {
  StoreReminder reminder;
  reminder.item_identifier = text_of(icalcomponent_get_uid(vtodo));
  reminder.title = text_of(icalcomponent_get_summary(vtodo));
  // Either sign is enough, so a to-do with a completion time but no status counts as completed.
  reminder.completed = icalcomponent_get_status(vtodo) == ICAL_STATUS_COMPLETED ||
                       icalcomponent_get_first_property(vtodo, ICAL_COMPLETED_PROPERTY) != nullptr;
  if (icalproperty* priority = icalcomponent_get_first_property(vtodo, ICAL_PRIORITY_PROPERTY))
    reminder.priority = icalproperty_get_priority(priority);
  reminder.due = seconds_if_set(icalcomponent_get_due(vtodo));
  reminder.notes = text_of(icalcomponent_get_description(vtodo));
  return reminder;
}

// The event itself, not one of the overrides of its occurrences that travel with it.
icalcomponent* master_event(icalcomponent* top) {
  icalcomponent* first = first_of(top, ICAL_VEVENT_COMPONENT);
  // A bare event at the top has no siblings to choose from.
  if (!first || first == top) return first;
  for (icalcomponent* vevent = first; vevent;
       vevent = icalcomponent_get_next_component(top, ICAL_VEVENT_COMPONENT))
    if (!icalcomponent_get_first_property(vevent, ICAL_RECURRENCEID_PROPERTY)) return vevent;
  // If every event is an override of an occurrence, the first one stands in.
  return first;
}

}  // namespace

// Text holding both an event and a to-do is read as the event. Without either, or when it cannot
// be parsed, there is no item.
std::optional<Item> parse_item(std::string_view text) {
  Component top = parse_text(text);
  if (icalcomponent* vevent = master_event(top.get())) {
    Item item{ItemKind::Event, text_of(icalcomponent_get_uid(vevent)), event_of(vevent), {}, {}};
    // The tree's ownership moves away here, so the UID and the fields are read before this. Moving
    // the owner leaves the tree where it is, so vevent still points into it.
    item.recurrence = Recurrence::of(std::move(top), vevent, item.event, &event_of);
    return item;
  }
  if (icalcomponent* vtodo = first_of(top.get(), ICAL_VTODO_COMPONENT)) {
    Item item{
        ItemKind::Reminder, text_of(icalcomponent_get_uid(vtodo)), {}, reminder_of(vtodo), {}};
    return item;
  }
  return std::nullopt;
}

// All-day events are written as local dates, timed ones in UTC, which needs no time zone
// definition in the file.
std::string event_file(const NewEvent& event, const std::string& uid, std::time_t now) {
  Component calendar = new_calendar();
  icalcomponent* vevent = icalcomponent_new_vevent();
  icalcomponent_set_uid(vevent, uid.c_str());
  icalcomponent_set_dtstamp(vevent, utc_time(static_cast<double>(now)));
  icalcomponent_set_summary(vevent, event.title.c_str());
  if (event.all_day) {
    // Calendar files end an all-day item on the day after its last one.
    const icaltimetype start = time_like(event.start, icaltime_null_date());
    icaltimetype end = time_like(event.end, icaltime_null_date());
    // From 09:00 to 17:00 on 10 March both dates are the 10th, which would cover no day, so the
    // end becomes the 11th. An end at midnight on 12 March stays and covers the 10th and 11th.
    if (icaltime_compare_date_only(end, start) <= 0) {
      end = start;
      icaltime_adjust(&end, 1, 0, 0, 0);
    }
    icalcomponent_set_dtstart(vevent, start);
    icalcomponent_set_dtend(vevent, end);
  } else {
    icalcomponent_set_dtstart(vevent, utc_time(event.start));
    icalcomponent_set_dtend(vevent, utc_time(event.end));
  }
  if (event.location) icalcomponent_set_location(vevent, event.location->c_str());
  if (event.notes) icalcomponent_set_description(vevent, event.notes->c_str());
  if (event.url) icalcomponent_add_property(vevent, icalproperty_new_url(event.url->c_str()));
  // From here the calendar owns the event and frees it with itself.
  icalcomponent_add_component(calendar.get(), vevent);
  return serialised(calendar.get());
}

std::string reminder_file(const NewReminder& reminder, const std::string& uid, std::time_t now) {
  Component calendar = new_calendar();
  icalcomponent* vtodo = icalcomponent_new_vtodo();
  icalcomponent_set_uid(vtodo, uid.c_str());
  icalcomponent_set_dtstamp(vtodo, utc_time(static_cast<double>(now)));
  icalcomponent_set_summary(vtodo, reminder.title.c_str());
  // Together with the missing completion time, this makes reminder_of read the new item as open.
  icalcomponent_set_status(vtodo, ICAL_STATUS_NEEDSACTION);
  if (reminder.due) icalcomponent_set_due(vtodo, utc_time(*reminder.due));
  if (reminder.priority)
    icalcomponent_add_property(vtodo, icalproperty_new_priority(*reminder.priority));
  if (reminder.notes) icalcomponent_set_description(vtodo, reminder.notes->c_str());
  icalcomponent_add_component(calendar.get(), vtodo);
  return serialised(calendar.get());
}

// Answers nothing when the text holds no to-do, and otherwise the whole text with the to-do
// changed.
std::optional<std::string> with_completion(std::string_view text, bool completed, std::time_t now) {
  const Component top = parse_text(text);
  icalcomponent* vtodo = first_of(top.get(), ICAL_VTODO_COMPONENT);
  if (!vtodo) return std::nullopt;
  const icaltimetype stamp = utc_time(static_cast<double>(now));
  if (completed) {
    icalcomponent_set_status(vtodo, ICAL_STATUS_COMPLETED);
    // Replacing rather than adding keeps a to-do completed twice from carrying two completion
    // times.
    replace(vtodo, icalproperty_new_completed(stamp));
    replace(vtodo, icalproperty_new_percentcomplete(100));
  } else {
    icalcomponent_set_status(vtodo, ICAL_STATUS_NEEDSACTION);
    // Setting the status alone would not reopen the to-do, because reminder_of takes a remaining
    // completion time as completed.
    remove_all(vtodo, ICAL_COMPLETED_PROPERTY);
    remove_all(vtodo, ICAL_PERCENTCOMPLETE_PROPERTY);
  }
  icalcomponent_set_dtstamp(vtodo, stamp);
  replace(vtodo, icalproperty_new_lastmodified(stamp));
  return serialised(top.get());
}

}  // namespace kelvo::platform::calendar::vdir
