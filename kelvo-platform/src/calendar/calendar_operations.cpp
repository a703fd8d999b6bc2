// The checks, the access steps and the operations over a calendar store.

#include <algorithm>
#include <numeric>

#include "kelvo/base/utf8.h"
#include "kelvo/platform/calendar.h"
#include "one_answer.h"

namespace kelvo::platform::calendar {

namespace {

constexpr std::int64_t kLongestRangeMs = 126489600000;  // four years of 366 days

// Marks bad input, while os_failure marks what the store or the system turned down, so callers can
// tell the two apart.
Unexpected<PlatformError> refuse(std::string message) {
  return Unexpected(PlatformError::invalid_input(std::move(message)));
}
Unexpected<PlatformError> os_failure(std::string message) {
  return Unexpected(PlatformError::os_api(std::move(message)));
}

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

// Looks at decoded characters, not bytes, so a continuation byte is not taken for a control
// character: U+00C0 is stored as C3 80, and 80 alone would fall in the refused range. A byte that
// does not decode is stepped over by itself.
bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decode(text, at);
    if (!decoded) {
      ++at;
      continue;
    }
    const char32_t c = decoded->value;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    at += decoded->length;
  }
  return false;
}

// The fallback is used only when the store gave no text; a text that is present but empty is kept
// as it is.
std::string failure_text(const SaveFailure& failure, std::string_view fallback) {
  return failure ? *failure : std::string(fallback);
}

}  // namespace

// The operations below do not call the check functions, so a caller has to run the matching check
// first for these rules to hold.
Expected<void, PlatformError> check_list_events(std::int64_t start_at, std::int64_t end_at) {
  if (start_at < 0 || end_at < 0) return refuse("timestamps must not be negative");
  if (end_at < start_at) return refuse("endAt must not be before startAt");
  // Both times are known to be non-negative and in order here, so the subtraction cannot overflow.
  // A range of exactly 4 × 366 × 86,400,000 ms still passes.
  if (end_at - start_at > kLongestRangeMs) return refuse("range must not exceed four years");
  return {};
}

Expected<void, PlatformError> check_create_event(const CreateEventInput& input) {
  if (is_blank(input.title)) return refuse("title must not be empty");
  if (input.start_at < 0 || input.end_at < 0) return refuse("timestamps must not be negative");
  if (input.end_at < input.start_at) return refuse("endAt must not be before startAt");
  // An empty url passes this check, and create_event later turns it into no url.
  if (input.url && has_control_character(*input.url))
    return refuse("url must not contain control characters");
  return {};
}

Expected<void, PlatformError> check_create_reminder(const CreateReminderInput& input) {
  if (is_blank(input.title)) return refuse("title must not be empty");
  if (input.due_at && *input.due_at < 0) return refuse("dueAt must not be negative");
  // Both ends are allowed, so 0 and 9 pass while -1 and 10 are refused.
  if (input.priority && (*input.priority < 0 || *input.priority > 9))
    return refuse("priority must be between 0 and 9");
  return {};
}

Expected<void, PlatformError> check_set_reminder_completed(std::string_view id) {
  if (is_blank(id)) return refuse("reminder id must not be empty");
  return {};
}

// Succeeds at once on status 3 and shows a prompt only on status 0; any other status fails without
// asking. The numbers must stay in step with access_state_of, which maps the same ones. With a
// prompt, the calling thread blocks for up to waits.prompt.
Expected<void, PlatformError> ensure_access(CalendarStore& store, const CalendarWaits& waits,
                                            AccessKind kind) {
  const std::string label(label_of(kind));
  const int status = store.authorization_status(kind);
  if (status == 3) return {};
  if (status == 4)
    return os_failure(label +
                      " access is write-only; grant full access in System Settings → Privacy & "
                      "Security");
  if (status != 0)
    return os_failure(label +
                      " access was denied; allow Kelvo in System Settings → Privacy & Security → " +
                      label);
  // The store may answer before request_access returns, as the in-memory one does when it grants
  // or declines, so the answer has to be kept until wait_for asks for it. A store may also hold
  // the callback after this function has timed out.
  detail::OneAnswer<bool> answer;
  store.request_access(kind, answer.callback());
  const auto granted = answer.wait_for(waits.prompt);
  if (!granted) return os_failure("timed out waiting for the access prompt");
  if (!*granted) return os_failure(label + " access was not granted");
  return {};
}

// Turns ids into the store's calendars, in the order given and with repeated ids kept. One unknown
// id fails the whole call instead of narrowing the result unnoticed.
Expected<std::optional<std::vector<StoreCalendar>>, PlatformError> calendars_by_id(
    CalendarStore& store, AccessKind kind, const std::optional<std::vector<std::string>>& ids) {
  // No ids and an empty list both mean no filter. That must be nullopt and not an empty vector,
  // which the in-memory store takes as a filter that matches nothing.
  if (!ids || ids->empty()) return std::optional<std::vector<StoreCalendar>>();
  auto all = store.calendars(kind);
  if (!all) return os_failure("EventKit returned no calendar list");
  std::vector<StoreCalendar> found;
  found.reserve(ids->size());
  for (const auto& id : *ids) {
    // A calendar without an id can never match, even when the wanted id is empty.
    const auto match = std::find_if(all->begin(), all->end(),
                                    [&](const StoreCalendar& c) { return c.id && *c.id == id; });
    if (match == all->end()) return os_failure("unknown calendar id: " + id);
    found.push_back(*match);
  }
  return std::optional<std::vector<StoreCalendar>>(std::move(found));
}

namespace {

// Serves both list_calendars and list_reminder_lists, which differ only in the access kind. Access
// is settled before the store is read.
Expected<std::vector<CalendarSource>, PlatformError> list_sources(CalendarStore& store,
                                                                  const CalendarWaits& waits,
                                                                  AccessKind kind) {
  KELVO_TRY(ensure_access(store, waits, kind));
  auto calendars = store.calendars(kind);
  if (!calendars) return os_failure("EventKit returned no calendar list");
  std::vector<CalendarSource> sources;
  sources.reserve(calendars->size());
  for (const auto& calendar : *calendars) sources.push_back(source_fields(calendar));
  return sources;
}

}  // namespace

Expected<std::vector<CalendarSource>, PlatformError> list_calendars(CalendarStore& store,
                                                                    const CalendarWaits& waits) {
  return list_sources(store, waits, AccessKind::Calendar);
}

Expected<std::vector<CalendarEvent>, PlatformError> list_events(
    CalendarStore& store, const CalendarWaits& waits, std::int64_t start_at, std::int64_t end_at,
    const std::optional<std::vector<std::string>>& calendar_ids) {
  KELVO_TRY(ensure_access(store, waits, AccessKind::Calendar));
  KELVO_TRY(auto calendars, calendars_by_id(store, AccessKind::Calendar, calendar_ids));
  auto events = store.events(ms_to_seconds(start_at), ms_to_seconds(end_at), calendars);
  std::vector<CalendarEvent> records;
  // A store that returns no event list yields an empty result, whereas a missing calendar list is
  // an error.
  if (!events) return records;
  records.reserve(events->size());
  for (auto& event : *events) records.push_back(event_to_dto(std::move(event)));
  // Sorted by position, then moved once: records are too large to shuffle
  // through a merge sort's passes.
  std::vector<std::size_t> order(records.size());
  // The sort moves positions, not records: starts of 30, 10 and 20 turn the order 0, 1, 2 into 1,
  // 2, 0. Being stable, it leaves events with equal starts in the store's order.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return records[a].start_at < records[b].start_at;
  });
  std::vector<CalendarEvent> listed;
  listed.reserve(records.size());
  // Each position occurs once in the order, so no record is read after it has been moved from.
  for (const std::size_t at : order) listed.push_back(std::move(records[at]));
  return listed;
}

// Settles the target calendar before saving, so a missing, unknown or read-only one fails with its
// own message. The result is built from the event the store hands back, not from the input, and so
// carries the identifier given on saving.
Expected<CalendarEvent, PlatformError> create_event(CalendarStore& store,
                                                    const CalendarWaits& waits,
                                                    const CreateEventInput& input) {
  KELVO_TRY(ensure_access(store, waits, AccessKind::Calendar));
  std::optional<StoreCalendar> calendar;
  // The default is used only when no id was given; an unknown id is an error and does not fall
  // back to it.
  if (!input.calendar_id) {
    calendar = store.default_calendar(AccessKind::Calendar);
    if (!calendar) return os_failure("no default calendar for new events is configured");
  } else {
    calendar = store.calendar_with_id(*input.calendar_id);
    if (!calendar) return os_failure("unknown calendar id: " + *input.calendar_id);
  }
  if (!calendar->allows_modifications) return os_failure("that calendar is read-only");
  // An absent all-day flag means false, and an empty url is passed on as none.
  NewEvent event{*calendar,
                 input.title,
                 ms_to_seconds(input.start_at),
                 ms_to_seconds(input.end_at),
                 input.is_all_day.value_or(false),
                 input.location,
                 input.notes,
                 input.url && !input.url->empty() ? input.url : std::nullopt};
  auto saved = store.save_event(event);
  if (!saved) return os_failure(failure_text(saved.error(), "could not save the event"));
  return event_to_dto(*saved);
}

Expected<std::vector<ReminderList>, PlatformError> list_reminder_lists(CalendarStore& store,
                                                                       const CalendarWaits& waits) {
  return list_sources(store, waits, AccessKind::Reminders);
}

// Turns the store's callback into a blocking call: the callback converts and delivers the items,
// while this thread waits for up to waits.reminders_fetch and then sorts them.
Expected<std::vector<ReminderItem>, PlatformError> list_reminders(
    CalendarStore& store, const CalendarWaits& waits,
    const std::optional<std::vector<std::string>>& list_ids, bool include_completed) {
  KELVO_TRY(ensure_access(store, waits, AccessKind::Reminders));
  KELVO_TRY(auto lists, calendars_by_id(store, AccessKind::Reminders, list_ids));
  detail::OneAnswer<std::vector<ReminderItem>> answer;
  store.fetch_reminders(
      lists, include_completed,
      [deliver = answer.callback()](std::optional<std::vector<StoreReminder>> got) {
        std::vector<ReminderItem> items;
        // When the store delivers no list, an empty one is still passed on. The caller then gets
        // no reminders at once instead of waiting for the timeout.
        if (got) {
          items.reserve(got->size());
          for (const auto& reminder : *got) items.push_back(reminder_to_dto(reminder));
        }
        deliver(std::move(items));
      });
  auto items = answer.wait_for(waits.reminders_fetch);
  if (!items) return os_failure("timed out reading reminders");
  // The order is the one set by reminder_before; reminders it treats as equal stay as the store
  // delivered them.
  std::stable_sort(items->begin(), items->end(), reminder_before);
  return std::move(*items);
}

Expected<ReminderItem, PlatformError> create_reminder(CalendarStore& store,
                                                      const CalendarWaits& waits,
                                                      const CreateReminderInput& input) {
  KELVO_TRY(ensure_access(store, waits, AccessKind::Reminders));
  std::optional<StoreCalendar> list;
  if (!input.list_id) {
    list = store.default_calendar(AccessKind::Reminders);
    if (!list) return os_failure("no default reminder list is configured");
  } else {
    list = store.calendar_with_id(*input.list_id);
    if (!list) return os_failure("unknown reminder list id: " + *input.list_id);
  }
  if (!list->allows_modifications) return os_failure("that reminder list is read-only");
  NewReminder reminder{*list, input.title, std::nullopt, std::nullopt, input.notes};
  // Without a due time the field stays unset, so the reminder is undated and not due at time zero.
  if (input.due_at) reminder.due = ms_to_seconds(*input.due_at);
  // Keeps the range even for input that did not go through check_create_reminder: 12 becomes 9 and
  // -1 becomes 0.
  if (input.priority) reminder.priority = std::clamp(*input.priority, 0, 9);
  auto saved = store.save_new_reminder(reminder);
  if (!saved) return os_failure(failure_text(saved.error(), "could not save the reminder"));
  return reminder_to_dto(*saved);
}

Expected<ReminderItem, PlatformError> set_reminder_completed(CalendarStore& store,
                                                             const CalendarWaits& waits,
                                                             const std::string& id,
                                                             bool completed) {
  KELVO_TRY(ensure_access(store, waits, AccessKind::Reminders));
  // The kind is looked up before saving so that an unknown id and the id of an event get separate
  // messages, and an event is never passed to the reminder save.
  const auto kind = store.item_kind(id);
  if (!kind) return os_failure("unknown reminder id: " + id);
  if (*kind != ItemKind::Reminder) return os_failure(id + " is not a reminder");
  auto saved = store.save_reminder_completed(id, completed);
  if (!saved) return os_failure(failure_text(saved.error(), "could not update the reminder"));
  return reminder_to_dto(*saved);
}

// Only reads the status; it never shows a prompt and has no failing path of its own.
Expected<AccessState, PlatformError> access_status(CalendarStore& store, AccessKind kind) {
  return access_state_of(store.authorization_status(kind));
}

// Prompts only while the status is 0, so repeated calls after a decision just report it. A timeout
// is not returned as an error: if the store still reports 0, the answer is NotDetermined. A
// write-only grant fails in ensure_access, yet comes back here as WriteOnly.
Expected<AccessState, PlatformError> request_access(CalendarStore& store,
                                                    const CalendarWaits& waits, AccessKind kind) {
  if (store.authorization_status(kind) == 0) {
    // The prompt's own outcome is not the answer: the state after it is.
    (void)ensure_access(store, waits, kind);
  }
  return access_state_of(store.authorization_status(kind));
}

}  // namespace kelvo::platform::calendar
