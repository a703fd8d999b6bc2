/*
 * Keeps calendars, events and reminders in memory and answers the calendar store's calls from
 * them, with setters that steer statuses, prompt answers, deliveries and save failures. One mutex
 * guards this state, and the helpers ending in _locked expect the caller to hold it. Store calls
 * run the hook before they lock, and callbacks run after unlocking, so either may call the store
 * again. Held items carry only their calendar's id; the calendar itself is looked up on each read,
 * so a calendar added later still shows up.
 */
#include "kelvo/platform/calendar_store_memory.h"

#include <algorithm>
#include <set>

namespace kelvo::platform::calendar {

void InMemoryCalendarStore::add_calendar(Calendar calendar) {
  std::lock_guard lock(mutex_);
  // The first calendar of a kind becomes its default, unless set_default already made an entry,
  // even an empty one. The id must be read before the calendar is moved below.
  if (!defaults_.contains(calendar.kind)) defaults_[calendar.kind] = calendar.id;
  calendars_.push_back(std::move(calendar));
}

// Passing nullopt records that the kind has no default, and default_calendar then returns nothing.
void InMemoryCalendarStore::set_default(AccessKind kind, std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  defaults_[kind] = std::move(id);
}

std::string InMemoryCalendarStore::add_event(const std::string& calendar_id, StoreEvent event) {
  std::lock_guard lock(mutex_);
  // A number is used up only when the event has neither identifier. Events and reminders share the
  // counter, so two generated ids never carry the same number.
  if (!event.event_identifier && !event.item_identifier)
    event.event_identifier = "event-" + std::to_string(next_id_++);
  // Dropped because event_locked fills the calendar in from calendar_id, which is what decides
  // where the event belongs.
  event.calendar.reset();
  events_.push_back({calendar_id, event});
  return event.event_identifier.value_or(event.item_identifier.value_or(""));
}

std::string InMemoryCalendarStore::add_reminder(const std::string& list_id,
                                                StoreReminder reminder) {
  std::lock_guard lock(mutex_);
  if (!reminder.item_identifier)
    reminder.item_identifier = "reminder-" + std::to_string(next_id_++);
  reminder.calendar.reset();
  reminders_.push_back({list_id, reminder});
  return *reminder.item_identifier;
}

void InMemoryCalendarStore::set_status(AccessKind kind, int status) {
  std::lock_guard lock(mutex_);
  statuses_[kind] = status;
}

void InMemoryCalendarStore::set_prompt_answer(PromptAnswer answer) {
  std::lock_guard lock(mutex_);
  prompt_answer_ = answer;
}

void InMemoryCalendarStore::set_reminder_delivery(Delivery delivery) {
  std::lock_guard lock(mutex_);
  delivery_ = delivery;
}

// The outer optional says whether saves fail, the inner one whether the failure has a text. The
// setting stays in force until it is called with nullopt.
void InMemoryCalendarStore::fail_saves(std::optional<SaveFailure> failure) {
  std::lock_guard lock(mutex_);
  save_failure_ = std::move(failure);
}

void InMemoryCalendarStore::set_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

int InMemoryCalendarStore::prompts_shown() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::vector<StoreEvent> InMemoryCalendarStore::events_held() const {
  std::lock_guard lock(mutex_);
  std::vector<StoreEvent> events;
  for (const auto& held : events_) events.push_back(event_locked(held));
  return events;
}

std::vector<StoreReminder> InMemoryCalendarStore::reminders_held() const {
  std::lock_guard lock(mutex_);
  std::vector<StoreReminder> reminders;
  for (const auto& held : reminders_) reminders.push_back(reminder_locked(held));
  return reminders;
}

// Runs a copy of the hook, so set_hook can replace the stored one while this call is still
// running.
void InMemoryCalendarStore::call_hook(std::string_view call) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook(call);  // outside the lock: it may block
}

// Looks through calendars of both kinds and takes the first match, so ids should differ across
// kinds too. An unknown id gives nullopt, and an item held under it reads back without a calendar.
std::optional<StoreCalendar> InMemoryCalendarStore::calendar_locked(const std::string& id) const {
  const auto found = std::find_if(calendars_.begin(), calendars_.end(),
                                  [&](const Calendar& c) { return c.id == id; });
  if (found == calendars_.end()) return std::nullopt;
  return StoreCalendar{found->id, found->title, found->source_title, !found->read_only};
}

StoreEvent InMemoryCalendarStore::event_locked(const HeldEvent& held) const {
  StoreEvent event = held.event;
  event.calendar = calendar_locked(held.calendar_id);
  return event;
}

StoreReminder InMemoryCalendarStore::reminder_locked(const HeldReminder& held) const {
  StoreReminder reminder = held.reminder;
  reminder.calendar = calendar_locked(held.list_id);
  return reminder;
}

int InMemoryCalendarStore::authorization_status(AccessKind kind) {
  call_hook("authorization_status");
  std::lock_guard lock(mutex_);
  const auto found = statuses_.find(kind);
  // A kind whose status was never set counts as granted, so access works without any setup.
  return found == statuses_.end() ? 3 : found->second;
}

void InMemoryCalendarStore::request_access(AccessKind kind, std::function<void(bool)> answer) {
  call_hook("request_access");
  std::unique_lock lock(mutex_);
  // Counts every request, including those that are never answered.
  ++prompts_;
  switch (prompt_answer_) {
    case PromptAnswer::Never:
      unanswered_prompts_.push_back(std::move(answer));  // held, never called
      return;
    case PromptAnswer::Grant:
      statuses_[kind] = 3;
      break;
    case PromptAnswer::GrantWriteOnly:
      statuses_[kind] = 4;
      break;
    case PromptAnswer::Decline:
      statuses_[kind] = 2;
      break;
  }
  // A write-only grant answers false although the status becomes 4. The setting is read while the
  // lock is held, and the status is stored before the answer, so a callback that asks for the
  // status sees the new one.
  const bool granted = prompt_answer_ == PromptAnswer::Grant;
  lock.unlock();
  answer(granted);
}

std::optional<std::vector<StoreCalendar>> InMemoryCalendarStore::calendars(AccessKind kind) {
  call_hook("calendars");
  std::lock_guard lock(mutex_);
  std::vector<StoreCalendar> listed;
  for (const auto& calendar : calendars_)
    if (calendar.kind == kind) listed.push_back(*calendar_locked(calendar.id));
  return listed;
}

std::optional<StoreCalendar> InMemoryCalendarStore::default_calendar(AccessKind kind) {
  call_hook("default_calendar");
  std::lock_guard lock(mutex_);
  const auto found = defaults_.find(kind);
  // Both a kind without an entry and an entry set to nullopt mean there is no default.
  if (found == defaults_.end() || !found->second) return std::nullopt;
  return calendar_locked(*found->second);
}

std::optional<StoreCalendar> InMemoryCalendarStore::calendar_with_id(const std::string& id) {
  call_hook("calendar_with_id");
  std::lock_guard lock(mutex_);
  return calendar_locked(id);
}

// Returns events that touch the range, ends included: for 100 to 200, an event from 50 to 100 is
// in and one from 50 to 99 is out. A missing start or end is not tested on that side.
std::optional<std::vector<StoreEvent>> InMemoryCalendarStore::events(
    double start, double end, const std::optional<std::vector<StoreCalendar>>& calendars) {
  call_hook("events");
  std::lock_guard lock(mutex_);
  std::set<std::string> wanted;
  if (calendars)
    for (const auto& calendar : *calendars) wanted.insert(calendar.id.value_or(""));
  std::vector<StoreEvent> found;
  for (const auto& held : events_) {
    const auto& event = held.event;
    if (calendars && !wanted.contains(held.calendar_id)) continue;
    if (event.start && *event.start > end) continue;
    if (event.end && *event.end < start) continue;
    found.push_back(event_locked(held));
  }
  return found;
}

Expected<StoreEvent, SaveFailure> InMemoryCalendarStore::save_event(const NewEvent& event) {
  call_hook("save_event");
  std::lock_guard lock(mutex_);
  // Checked before an id is drawn, so a failed save stores nothing and uses up no number.
  if (save_failure_) return Unexpected(*save_failure_);
  StoreEvent saved;
  saved.event_identifier = "event-" + std::to_string(next_id_++);
  saved.title = event.title;
  saved.start = event.start;
  saved.end = event.end;
  saved.all_day = event.all_day;
  saved.location = event.location;
  saved.notes = event.notes;
  saved.url = event.url;
  events_.push_back({event.calendar.id.value_or(""), saved});
  // Reads the stored entry back so that the result carries its calendar, which is not kept with
  // the event.
  return event_locked(events_.back());
}

void InMemoryCalendarStore::fetch_reminders(
    const std::optional<std::vector<StoreCalendar>>& lists, bool include_completed,
    std::function<void(std::optional<std::vector<StoreReminder>>)> deliver) {
  call_hook("fetch_reminders");
  std::unique_lock lock(mutex_);
  // Dropped lets go of the callback without calling it, while Never keeps it alive uncalled; the
  // caller gets no reminders in either case.
  if (delivery_ == Delivery::Dropped) return;
  if (delivery_ == Delivery::Never) {
    undelivered_.push_back(std::move(deliver));
    return;
  }
  std::set<std::string> wanted;
  if (lists)
    for (const auto& list : *lists) wanted.insert(list.id.value_or(""));
  std::vector<StoreReminder> found;
  for (const auto& held : reminders_) {
    if (lists && !wanted.contains(held.list_id)) continue;
    if (held.reminder.completed && !include_completed) continue;
    found.push_back(reminder_locked(held));
  }
  // Unlocked first because the callback is the caller's code; the list it receives is already a
  // separate copy.
  lock.unlock();
  deliver(std::move(found));
}

// Reminders are searched first, so an id held by both kinds counts as a reminder. An event matches
// on either of its identifiers, and an absent one matches nothing.
std::optional<ItemKind> InMemoryCalendarStore::item_kind(const std::string& id) {
  call_hook("item_kind");
  std::lock_guard lock(mutex_);
  for (const auto& held : reminders_)
    if (held.reminder.item_identifier == id) return ItemKind::Reminder;
  for (const auto& held : events_)
    if (held.event.event_identifier == id || held.event.item_identifier == id)
      return ItemKind::Event;
  return std::nullopt;
}

Expected<StoreReminder, SaveFailure> InMemoryCalendarStore::save_new_reminder(
    const NewReminder& reminder) {
  call_hook("save_new_reminder");
  std::lock_guard lock(mutex_);
  if (save_failure_) return Unexpected(*save_failure_);
  StoreReminder saved;
  saved.item_identifier = "reminder-" + std::to_string(next_id_++);
  saved.title = reminder.title;
  saved.due = reminder.due;
  // An absent priority is stored as 0, the value reminder_to_dto also uses for one out of range.
  saved.priority = reminder.priority.value_or(0);
  saved.notes = reminder.notes;
  reminders_.push_back({reminder.list.id.value_or(""), saved});
  return reminder_locked(reminders_.back());
}

Expected<StoreReminder, SaveFailure> InMemoryCalendarStore::save_reminder_completed(
    const std::string& id, bool completed) {
  call_hook("save_reminder_completed");
  std::lock_guard lock(mutex_);
  if (save_failure_) return Unexpected(*save_failure_);
  // Iterates by reference so that the flag changes in the held reminder and later reads see it.
  // Only the first reminder with the id is changed, and its other fields stay as they were.
  for (auto& held : reminders_) {
    if (held.reminder.item_identifier != id) continue;
    held.reminder.completed = completed;
    return reminder_locked(held);
  }
  return Unexpected(SaveFailure("no reminder has the id " + id));
}

}  // namespace kelvo::platform::calendar
