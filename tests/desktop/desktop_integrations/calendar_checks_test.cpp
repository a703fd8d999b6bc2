// The calendar layer's own rules, without the application: the argument
// checks and their boundaries, the time conversion, the field mappings and
// the reminder order.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/platform/calendar.h"

namespace kelvo::testing {
namespace {

namespace cal = platform::calendar;

// An accepted check gives the empty string, so one table can hold accepted and refused cases side
// by side. The variant is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value; the message is still returned for comparison if the variant is wrong.
std::string refusal_of(const Expected<void, platform::PlatformError>& checked) {
  if (checked) return "";
  EXPECT_EQ(checked.error().variant(), platform::PlatformError::Variant::InvalidInput);
  return checked.error().message();
}

TEST(CalendarChecks, EventRanges) {
  struct Case {
    std::int64_t start;
    std::int64_t end;
    std::string refusal;
  };
  // The limit is inclusive: 126489600000 ms is 1464 days of 86400000 ms, and one more is refused.
  // An empty range such as 5..5 passes. The pair -1, -5 breaks two rules and pins that the
  // negative check comes before the order check. Once both ends are non-negative and in order,
  // their difference cannot overflow, so 0 to the largest value is refused merely as too long. Two
  // equal largest values pass, since the span is bounded and not the timestamp itself.
  const std::vector<Case> cases = {
      {5, 5, ""},
      {0, 126489600000, ""},
      {0, 126489600001, "range must not exceed four years"},
      {-1, -5, "timestamps must not be negative"},
      {0, -1, "timestamps must not be negative"},
      {10, 9, "endAt must not be before startAt"},
      {0, std::numeric_limits<std::int64_t>::max(), "range must not exceed four years"},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(refusal_of(cal::check_list_events(c.start, c.end)), c.refusal);
  }
}

TEST(CalendarChecks, NewEvents) {
  // Leaving out the url gives an absent one, which differs from the empty url passed in one of the
  // cases.
  const auto event = [](std::string title, std::int64_t start, std::int64_t end,
                        std::optional<std::string> url = std::nullopt) {
    cal::CreateEventInput input;
    input.title = std::move(title);
    input.start_at = start;
    input.end_at = end;
    input.url = std::move(url);
    return input;
  };
  struct Case {
    const char* name;
    cal::CreateEventInput input;
    std::string refusal;
  };
  // Ten years (3650 days, 315360000000 ms) pass because the four-year limit applies to listing and
  // not to creating. Blankness covers Unicode spaces, here U+00A0 and U+2003, and is reported
  // ahead of bad timestamps. The url cases cover control characters below 0x20, the delete
  // character, and U+0085, which takes two bytes in UTF-8 and so would slip past a test for single
  // bytes below 0x20.
  const std::vector<Case> cases = {
      {"ten years", event("Trip", 0, 315360000000), ""},
      {"blank title", event(" \t\n\u00a0\u2003", 0, 1), "title must not be empty"},
      {"blank title first", event("", -1, -5), "title must not be empty"},
      {"padded title", event("  Lunch  ", 0, 1), ""},
      {"negative", event("A", -1, 1), "timestamps must not be negative"},
      {"order", event("A", 2, 1), "endAt must not be before startAt"},
      {"tab in url", event("A", 0, 1, "https://x/\t"), "url must not contain control characters"},
      {"line break in url", event("A", 0, 1, "https://x/\n"),
       "url must not contain control characters"},
      {"delete in url", event("A", 0, 1, "https://x/\x7f"),
       "url must not contain control characters"},
      {"next line in url", event("A", 0, 1, "https://x/\u0085"),
       "url must not contain control characters"},
      {"empty url", event("A", 0, 1, ""), ""},
      {"url not examined further", event("A", 0, 1, "not a url"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal_of(cal::check_create_event(c.input)), c.refusal);
  }
}

TEST(CalendarChecks, NewRemindersAndIds) {
  struct Case {
    std::string title;
    std::optional<std::int64_t> due;
    std::optional<std::int32_t> priority;
    std::string refusal;
  };
  // Both ends of the priority range, 0 and 9, are accepted, as is a due time of 0. The last case
  // breaks all three rules, so its message shows that the title is checked first; U+3000 is a
  // space too.
  const std::vector<Case> cases = {
      {"A", 0, 0, ""},
      {"A", std::nullopt, 9, ""},
      {"A", std::nullopt, 10, "priority must be between 0 and 9"},
      {"A", std::nullopt, -1, "priority must be between 0 and 9"},
      {"A", -1, 0, "dueAt must not be negative"},
      {"\u3000", -1, -1, "title must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    EXPECT_EQ(
        refusal_of(cal::check_create_reminder({std::nullopt, c.title, c.due, c.priority, {}})),
        c.refusal);
  }
  // An id of spaces alone counts as empty, while spaces around other text do not make it invalid.
  EXPECT_EQ(refusal_of(cal::check_set_reminder_completed(" ")), "reminder id must not be empty");
  EXPECT_EQ(refusal_of(cal::check_set_reminder_completed(" x ")), "");
}

TEST(CalendarChecks, SecondsBecomeMillisecondsHalvesAwayFromZero) {
  struct Case {
    double seconds;
    std::int64_t milliseconds;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // 0.0025 seconds are 2.5 ms and become 3, and the negative becomes -3; 1.0004 seconds are 1000.4
  // ms and become 1000. Casting NaN or an out-of-range double to an integer is undefined in C++,
  // so those inputs need results of their own: 0 for NaN, the nearest limit for the rest.
  const std::vector<Case> cases = {
      {0.0025, 3},       {-0.0025, -3},
      {1.0004, 1000},    {1700000000.123, 1700000000123},
      {std::nan(""), 0}, {1e300, kMax},
      {-1e300, kMin},    {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(cal::date_to_ms(c.seconds), c.milliseconds);
  }
}

TEST(CalendarChecks, FieldsFromTheStore) {
  cal::StoreEvent event;
  // An empty event identifier must give way to the item identifier, or the record would reach the
  // caller without a usable id. Empty location and url become null, but notes of one space are
  // kept, so only truly empty text counts as absent here.
  event.event_identifier = "";
  event.item_identifier = "item-1";
  event.location = "";
  event.notes = " ";
  event.url = "";
  const auto dto = cal::event_to_dto(event);
  EXPECT_EQ(kelvo::Json(dto).dump(),
            R"({"id":"item-1","calendarId":"","calendarTitle":"","title":"","startAt":0,"endAt":0,)"
            R"("isAllDay":false,"location":null,"notes":" ","url":null})");

  cal::StoreReminder reminder;
  // This value needs more than 32 bits, and the record reports it as priority 0.
  reminder.priority = std::int64_t{1} << 40;
  // An absent id and title come out as empty strings, not null.
  reminder.calendar = cal::StoreCalendar{std::nullopt, std::nullopt, "", true};
  EXPECT_EQ(kelvo::Json(cal::reminder_to_dto(reminder)).dump(),
            R"({"id":"","listId":"","listTitle":"","title":"","isCompleted":false,"dueAt":null,)"
            R"("priority":0,"notes":null})");
  // The trailing false becomes readOnly true, so this flag has the opposite sense of the field it
  // fills.
  EXPECT_EQ(kelvo::Json(cal::source_fields({"c", "Work", "", false})).dump(),
            R"({"id":"c","title":"Work","sourceTitle":null,"readOnly":true})");
}

// The listing's reply is written straight to text: it must read exactly as
// the records' tree does, for every kind of text a calendar file can hold.
TEST(CalendarChecks, TheEventListsTextIsItsRecordsTreeWrittenOut) {
  // The records mix what an escaper can get wrong: quotes, backslashes, control characters, a NUL,
  // three- and four-byte UTF-8, stray bytes, an encoded surrogate, and the integer limits. They
  // also set absent optionals beside empty ones, which must not be confused.
  std::vector<cal::CalendarEvent> events = {
      {"id-1", "cal", "Work", "Plain", 1767225600000, 1767229200000, false, std::nullopt,
       std::nullopt, std::nullopt},
      {"q\"uote\\back", "c\n", "Tab\there", "\x01\x1F\x7F ctl", -5,
       std::numeric_limits<std::int64_t>::max(), true, "", "notes \xE2\x82\xAC \xF0\x9F\x98\x80",
       "https://x.test/?a=1&b=\"2\""},
      {"bad \xFF\xC3 bytes", "", "", "", std::numeric_limits<std::int64_t>::min(), 0, false,
       "\xED\xA0\x80", std::string(), std::string(1, '\0')},
  };
  // The expected text comes from the general writer, so this pins that the two agree and not how
  // invalid bytes are written.
  EXPECT_EQ(cal::events_json_text(events), kelvo::to_json_text(kelvo::Json(events)));
  EXPECT_EQ(cal::events_json_text({}), "[]");
}

TEST(CalendarChecks, ReminderOrder) {
  const auto item = [](std::string title, bool done, std::optional<std::int64_t> due) {
    cal::ReminderItem r;
    r.title = std::move(title);
    r.is_completed = done;
    r.due_at = due;
    return r;
  };
  // Open reminders come before completed ones, so "done" is last despite its early due time. Then
  // the due time counts, with undated ones after dated ones. The four due at 5 fall back to the
  // title compared by character code: "Z" (0x5A) sorts before "a" (0x61), and "a" before "ab".
  std::vector<cal::ReminderItem> items = {
      item("done", true, 1), item("undated", false, {}), item("b", false, 5), item("a", false, 5),
      item("Z", false, 5),   item("early", false, 1),    item("ab", false, 5)};
  std::stable_sort(items.begin(), items.end(), cal::reminder_before);
  std::vector<std::string> titles;
  for (const auto& r : items) titles.push_back(r.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"early", "Z", "a", "ab", "b", "undated", "done"}));
}

}  // namespace
}  // namespace kelvo::testing
