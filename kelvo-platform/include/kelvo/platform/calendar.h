#pragma once
// The user's calendars and reminders: the records that extensions see, the
// checks that refuse bad arguments, and the operations over a calendar store
// (the system's calendar database behind a small interface). Every field
// rule, ordering and access step lives here, so each store only answers
// the calls of the interface.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform::calendar {

// Which store a question is about; its value is the store's entity type.
enum class AccessKind { Calendar = 0, Reminders = 1 };
// The label the access messages use: "Calendar" or "Reminders".
std::string_view label_of(AccessKind kind);
inline constexpr std::array<std::string_view, 2> kAccessKindNames = {"calendar", "reminders"};
KELVO_ENUM_NAMES(AccessKind, kAccessKindNames);

enum class AccessState { NotDetermined, Granted, Denied, WriteOnly, Unsupported };
std::string_view to_string(AccessState state);
// The store's raw authorization status: 0 not determined, 1 restricted,
// 2 denied, 3 full access, 4 write-only; anything else counts as denied.
AccessState access_state_of(int status);

struct CalendarSource {
  std::string id;
  std::string title;
  std::optional<std::string> source_title;
  bool read_only = false;
};
using ReminderList = CalendarSource;

struct CalendarEvent {
  std::string id;
  std::string calendar_id;
  std::string calendar_title;
  std::string title;
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
  bool is_all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
};

struct ReminderItem {
  std::string id;
  std::string list_id;
  std::string list_title;
  std::string title;
  bool is_completed = false;
  std::optional<std::int64_t> due_at;
  std::int32_t priority = 0;
  std::optional<std::string> notes;
};

void to_json(kelvo::Json& out, const CalendarSource& source);
void to_json(kelvo::Json& out, const CalendarEvent& event);
// A list's records written as JSON text, byte for byte as to_json_text
// writes their to_json forms: a reply of ten thousand events builds no tree.
std::string events_json_text(const std::vector<CalendarEvent>& events);
void to_json(kelvo::Json& out, const ReminderItem& reminder);

struct CreateEventInput {
  std::optional<std::string> calendar_id;
  std::string title;
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
  std::optional<bool> is_all_day;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
};

struct CreateReminderInput {
  std::optional<std::string> list_id;
  std::string title;
  std::optional<std::int64_t> due_at;
  std::optional<std::int32_t> priority;
  std::optional<std::string> notes;
};

// ---- The store's side: its objects as it holds them, times in seconds since the epoch.

struct StoreCalendar {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> source_title;  // absent: no source, or one without a title
  bool allows_modifications = true;
};

struct StoreEvent {
  std::optional<std::string> event_identifier;
  std::optional<std::string> item_identifier;
  std::optional<StoreCalendar> calendar;
  std::optional<std::string> title;
  std::optional<double> start;
  std::optional<double> end;
  bool all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
};

struct StoreReminder {
  std::optional<std::string> item_identifier;
  std::optional<StoreCalendar> calendar;
  std::optional<std::string> title;
  bool completed = false;
  std::int64_t priority = 0;
  std::optional<double> due;  // absent: no due date, or none that makes a date
  std::optional<std::string> notes;
};

struct NewEvent {
  StoreCalendar calendar;
  std::string title;
  double start = 0;
  double end = 0;
  bool all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
};

struct NewReminder {
  StoreCalendar list;
  std::string title;
  std::optional<double> due;
  std::optional<std::int32_t> priority;
  std::optional<std::string> notes;
};

enum class ItemKind { Event, Reminder };
// Why a save failed: the store's own description, when it gave one.
using SaveFailure = std::optional<std::string>;

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  virtual int authorization_status(AccessKind kind) = 0;
  // Asks the user; `answer` may be called later, from any thread, or never.
  virtual void request_access(AccessKind kind, std::function<void(bool granted)> answer) = 0;
  // Nothing when the store cannot list them.
  virtual std::optional<std::vector<StoreCalendar>> calendars(AccessKind kind) = 0;
  virtual std::optional<StoreCalendar> default_calendar(AccessKind kind) = 0;
  virtual std::optional<StoreCalendar> calendar_with_id(const std::string& id) = 0;
  // Events overlapping [start, end] in the calendars (absent: all of them), in the store's order.
  virtual std::optional<std::vector<StoreEvent>> events(
      double start, double end, const std::optional<std::vector<StoreCalendar>>& calendars) = 0;
  virtual Expected<StoreEvent, SaveFailure> save_event(const NewEvent& event) = 0;
  // Delivers the reminders of the lists (absent: all), open ones only unless
  // completed ones are included; may deliver from any thread, or never.
  virtual void fetch_reminders(
      const std::optional<std::vector<StoreCalendar>>& lists, bool include_completed,
      std::function<void(std::optional<std::vector<StoreReminder>>)> deliver) = 0;
  virtual std::optional<ItemKind> item_kind(const std::string& id) = 0;
  virtual Expected<StoreReminder, SaveFailure> save_new_reminder(const NewReminder& reminder) = 0;
  virtual Expected<StoreReminder, SaveFailure> save_reminder_completed(const std::string& id,
                                                                       bool completed) = 0;
};

// How long the operations wait for the store's callbacks.
struct CalendarWaits {
  std::chrono::nanoseconds prompt{std::chrono::seconds(300)};
  std::chrono::nanoseconds reminders_fetch{std::chrono::seconds(60)};
};

// ---- Checks, run before anything reaches the store.
Expected<void, PlatformError> check_list_events(std::int64_t start_at, std::int64_t end_at);
Expected<void, PlatformError> check_create_event(const CreateEventInput& input);
Expected<void, PlatformError> check_create_reminder(const CreateReminderInput& input);
Expected<void, PlatformError> check_set_reminder_completed(std::string_view id);

// ---- Conversions.
// Seconds to whole milliseconds, halves away from zero, saturating; NaN gives 0.
std::int64_t date_to_ms(double seconds);
double ms_to_seconds(std::int64_t milliseconds);
CalendarSource source_fields(const StoreCalendar& calendar);
CalendarEvent event_to_dto(StoreEvent event);
ReminderItem reminder_to_dto(const StoreReminder& reminder);
// Open before completed, dated before undated, earlier due first, then title bytes.
bool reminder_before(const ReminderItem& a, const ReminderItem& b);

// ---- Operations; each makes sure of access first, and blocks while the store works.
Expected<void, PlatformError> ensure_access(CalendarStore& store, const CalendarWaits& waits,
                                            AccessKind kind);
// Absent or empty ids: absent (all calendars). An unknown id fails; a doubled one stays doubled.
Expected<std::optional<std::vector<StoreCalendar>>, PlatformError> calendars_by_id(
    CalendarStore& store, AccessKind kind, const std::optional<std::vector<std::string>>& ids);

Expected<std::vector<CalendarSource>, PlatformError> list_calendars(CalendarStore& store,
                                                                    const CalendarWaits& waits);
Expected<std::vector<CalendarEvent>, PlatformError> list_events(
    CalendarStore& store, const CalendarWaits& waits, std::int64_t start_at, std::int64_t end_at,
    const std::optional<std::vector<std::string>>& calendar_ids);
Expected<CalendarEvent, PlatformError> create_event(CalendarStore& store,
                                                    const CalendarWaits& waits,
                                                    const CreateEventInput& input);
Expected<std::vector<ReminderList>, PlatformError> list_reminder_lists(CalendarStore& store,
                                                                       const CalendarWaits& waits);
Expected<std::vector<ReminderItem>, PlatformError> list_reminders(
    CalendarStore& store, const CalendarWaits& waits,
    const std::optional<std::vector<std::string>>& list_ids, bool include_completed);
Expected<ReminderItem, PlatformError> create_reminder(CalendarStore& store,
                                                      const CalendarWaits& waits,
                                                      const CreateReminderInput& input);
Expected<ReminderItem, PlatformError> set_reminder_completed(CalendarStore& store,
                                                             const CalendarWaits& waits,
                                                             const std::string& id, bool completed);
Expected<AccessState, PlatformError> access_status(CalendarStore& store, AccessKind kind);
// Prompts only while the status is not determined; answers the state that holds after.
Expected<AccessState, PlatformError> request_access(CalendarStore& store,
                                                    const CalendarWaits& waits, AccessKind kind);

}  // namespace kelvo::platform::calendar
