// The calendar commands over a real vdir tree, with python3-icalendar as the
// independent peer: what it writes we read, and what we write it reads.
// The local zone is set to one with daylight saving, so all-day items and
// floating times show whether they are read in it.

#include <gtest/gtest.h>

#include <set>

#include "kelvo/platform/calendar_store_vdir.h"
#include "support.h"
#include "vdir_tree.h"

namespace kelvo::testing {
namespace {

namespace cal = platform::calendar;
namespace fs = std::filesystem;
using json = kelvo::Json;

// The prefix that refusal_detail's result is expected to start with when a calendar command fails
// in the platform layer. The tests add the specific reason after it.
const std::string kOsApi = "Platform error: OS API error: ";

// Runs from peer to app: the peer fills the tree, the app lists it over its page commands, and
// each answer is held against what the peer says it wrote. The listings cover both kinds of
// folder, a narrow range and both settings of includeCompleted.
TEST_F(VdirCalendars, WhatThePeerWroteIsListed) {
  // One call does two jobs: it writes the files under the root and returns the expected fields
  // keyed by item id. It has to come before the listings, which would otherwise find nothing to
  // compare.
  const json expected = peer_json("write", root());
  TestApp app(on_tree());
  auto& page = app.page("main");

  EXPECT_EQ(page.invoke("calendar_list_calendars", json::object())->dump(),
            R"([{"id":"empty","title":"empty","sourceTitle":null,"readOnly":false},)"
            R"({"id":"work","title":"Work","sourceTitle":null,"readOnly":false}])");
  EXPECT_EQ(page.invoke("calendar_list_reminder_lists", json::object())->dump(),
            R"([{"id":"todo","title":"To do","sourceTitle":null,"readOnly":false}])");

  // The range is the year 2026 in UTC: 1767225600000 is 1 January 2026 00:00 and 1798761600000 is
  // 1 January 2027 00:00.
  const auto events =
      page.invoke("calendar_list_events", {{"startAt", 1767225600000}, {"endAt", 1798761600000}});
  ASSERT_TRUE(events) << events.error().dump();
  // A set, because only membership matters here; the order by start has its own check below.
  std::set<std::string> seen;
  for (const auto& event : *events) {
    const std::string id = event["id"].get<std::string>();
    SCOPED_TRACE(id);
    seen.insert(id);
    // Stops before the lookup that follows: expected is const, so indexing it with an id the peer
    // never wrote could not add an empty entry.
    ASSERT_TRUE(expected.contains(id));
    const auto& want = expected[id];
    EXPECT_EQ(event["calendarId"], "work");
    EXPECT_EQ(event["calendarTitle"], "Work");
    for (const char* key : {"title", "startAt", "endAt", "isAllDay", "location", "notes", "url"})
      EXPECT_EQ(event[key], want[key]) << key;
  }
  // The broken file and the half-written sibling are passed over.
  EXPECT_EQ(seen, (std::set<std::string>{"standup", "berlin", "holiday", "floating"}));
  // Sorted by start.
  for (std::size_t i = 1; i < events->size(); ++i)
    EXPECT_LE((*events)[i - 1]["startAt"].get<std::int64_t>(),
              (*events)[i]["startAt"].get<std::int64_t>());

  // A range that only the zoned event overlaps.
  const std::int64_t zoned = expected["berlin"]["startAt"].get<std::int64_t>();
  // The window runs from one to two seconds after the event's start, so the start itself lies
  // outside it. The event is found only if the filter tests for overlap rather than for a start
  // within the range.
  const auto narrow =
      page.invoke("calendar_list_events", {{"startAt", zoned + 1000}, {"endAt", zoned + 2000}});
  ASSERT_EQ(narrow->size(), 1u);
  EXPECT_EQ((*narrow)[0]["id"], "berlin");

  // Asks for completed items too, so that all five reminders come back and their full order can be
  // checked.
  const auto reminders = page.invoke("calendar_list_reminders", {{"includeCompleted", true}});
  ASSERT_TRUE(reminders) << reminders.error().dump();
  // A vector this time, since the sequence of ids is itself compared below.
  std::vector<std::string> order;
  for (const auto& reminder : *reminders) {
    const std::string id = reminder["id"].get<std::string>();
    SCOPED_TRACE(id);
    order.push_back(id);
    const auto& want = expected[id];
    EXPECT_EQ(reminder["listId"], "todo");
    for (const char* key : {"title", "isCompleted", "dueAt", "priority", "notes"})
      EXPECT_EQ(reminder[key], want[key]) << key;
  }
  // Open and dated by due date, then titles byte by byte, undated, completed last.
  EXPECT_EQ(order, (std::vector<std::string>{"todo-e", "todo-a", "todo-b", "todo-c", "todo-d"}));
  EXPECT_EQ(page.invoke("calendar_list_reminders", json::object())->size(), 4u);
}

// Runs the other way: the app creates two events and a reminder and completes an existing item,
// then the peer parses the tree. Text needing escapes, the default folder, whole-day rounding and
// reopening are all checked in the files as well as in the app's answers.
TEST_F(VdirCalendars, WhatWeWriteThePeerReads) {
  fs::create_directories(root() / "home");
  fs::create_directories(root() / "tasks");
  // The seed gives tasks a VTODO, while home stays empty and takes the events. It is also the item
  // completed and reopened below, so it shows an edit to a file the app did not create. The
  // temporary stream closes at the end of the statement, so the file is complete before the app
  // starts.
  std::ofstream(root() / "tasks" / "seed.ics")
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VTODO\r\nUID:seed\r\n"
         "SUMMARY:seed\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  TestApp app(on_tree());
  auto& page = app.page("main");
  // Comma, semicolon and line break all need a backslash escape in iCalendar text, and the dash
  // and accented letters take several bytes in UTF-8. The peer must get the same string back.
  const std::string title = "Dinner, \"Chez Nous\"; table 4\nsecond line — ünïcode";
  // No calendarId is given, so the app has to pick the folder. The times are 8 March 2026, 20:00
  // to 21:00 UTC.
  const auto timed =
      page.invoke("calendar_create_event", {{"input",
                                             {{"title", title},
                                              {"startAt", 1773000000000},
                                              {"endAt", 1773003600000},
                                              {"location", "Main St. 1, Springfield"},
                                              {"notes", "bring\nwine"},
                                              {"url", "https://example.com/r?a=1,2"}}}});
  ASSERT_TRUE(timed) << timed.error().dump();
  // 1 March 2026 00:00 in New York; the next day's midnight ends it.
  const std::int64_t day = 1772341200000;
  // The input runs from 01:00 to 02:00 local time. With isAllDay set it has to widen to the whole
  // local day, from day to the following midnight.
  const auto all_day = page.invoke("calendar_create_event", {{"input",
                                                              {{"calendarId", "home"},
                                                               {"title", "Day off"},
                                                               {"startAt", day + 3600000},
                                                               {"endAt", day + 7200000},
                                                               {"isAllDay", true},
                                                               {"location", ""}}}});
  ASSERT_TRUE(all_day) << all_day.error().dump();
  EXPECT_EQ((*all_day)["startAt"], day);
  // Adding 86400000 ms is right for this date because no clock change falls on it; New York moves
  // its clocks on 8 March 2026. On a day with a change, midnight to midnight would be 23 or 25
  // hours.
  EXPECT_EQ((*all_day)["endAt"], day + 86400000);
  EXPECT_EQ((*all_day)["isAllDay"], true);
  EXPECT_EQ((*all_day)["location"], nullptr);

  const auto todo = page.invoke("calendar_create_reminder", {{"input",
                                                              {{"listId", "tasks"},
                                                               {"title", "Call, back"},
                                                               {"dueAt", 1773100000000},
                                                               {"priority", 3},
                                                               {"notes", "about the roof"}}}});
  ASSERT_TRUE(todo) << todo.error().dump();
  // The id is the UID inside the seed file, so items written by other tools are addressed in the
  // same way as the app's own.
  const auto closed =
      page.invoke("calendar_set_reminder_completed", {{"id", "seed"}, {"completed", true}});
  ASSERT_TRUE(closed) << closed.error().dump();
  EXPECT_EQ((*closed)["isCompleted"], true);

  const json read = peer_json("read", root());
  std::map<std::string, json> by_uid;
  for (const auto& item : read) by_uid[item["uid"].get<std::string>()] = item;
  // Four distinct UIDs are due: the timed event, the all-day event, the reminder and the seed. Two
  // items sharing a UID would fall together in the map and lower the count.
  ASSERT_EQ(by_uid.size(), 4u) << read.dump();

  // The id the app answered with must be the UID in the file. If it is not, at() throws and the
  // test ends here.
  const auto& event = by_uid.at((*timed)["id"].get<std::string>());
  EXPECT_EQ(event["folder"], "home");  // the first calendar stands for the default
  EXPECT_EQ(event["file"], (*timed)["id"].get<std::string>() + ".ics");
  EXPECT_EQ(event["summary"], title);
  EXPECT_EQ(event["dtstart"], 1773000000000);
  EXPECT_EQ(event["dtend"], 1773003600000);
  EXPECT_EQ(event["allDay"], false);
  EXPECT_EQ(event["location"], "Main St. 1, Springfield");
  EXPECT_EQ(event["description"], "bring\nwine");
  // A URL property holds a URI, not text, so its comma must be written without the backslash that
  // the location's comma needs.
  EXPECT_EQ(event["url"], "https://example.com/r?a=1,2");

  const auto& whole_day = by_uid.at((*all_day)["id"].get<std::string>());
  EXPECT_EQ(whole_day["allDay"], true);
  EXPECT_EQ(whole_day["dtstart"], day);
  EXPECT_EQ(whole_day["dtend"], day + 86400000);
  EXPECT_EQ(whole_day["location"], "");  // set as given, answered as absent

  const auto& reminder = by_uid.at((*todo)["id"].get<std::string>());
  EXPECT_EQ(reminder["kind"], "VTODO");
  EXPECT_EQ(reminder["folder"], "tasks");
  EXPECT_EQ(reminder["summary"], "Call, back");
  EXPECT_EQ(reminder["due"], 1773100000000);
  EXPECT_EQ(reminder["priority"], 3);
  EXPECT_EQ(reminder["description"], "about the roof");
  // Nothing in the input set a status, so a new reminder has to be written as open explicitly.
  EXPECT_EQ(reminder["status"], "NEEDS-ACTION");

  // Completing sets two properties, the status and the completion time. Reopening must undo both,
  // which the next step checks.
  EXPECT_EQ(by_uid.at("seed")["status"], "COMPLETED");
  EXPECT_TRUE(by_uid.at("seed").contains("completed"));
  // Reopening drops the completion and keeps the rest of the file.
  ASSERT_TRUE(
      page.invoke("calendar_set_reminder_completed", {{"id", "seed"}, {"completed", false}}));
  // Reads the tree again, because read still holds the state from before the reopening.
  for (const auto& item : peer_json("read", root()))
    if (item["uid"] == "seed") {
      EXPECT_EQ(item["status"], "NEEDS-ACTION");
      EXPECT_FALSE(item.contains("completed"));
      EXPECT_EQ(item["summary"], "seed");
    }
  // No temporary sibling is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    EXPECT_TRUE(entry.is_directory() || entry.path().extension() == ".ics") << entry.path();
}

// One app stays open while files change beneath it. Each listing must show the tree as it is at
// that moment, so an answer kept from an earlier listing would fail.
TEST_F(VdirCalendars, EditsByOtherToolsShowAtOnce) {
  fs::create_directories(root() / "work");
  // The UID is the file name with its extension, so the id used further down is "b.ics". Each
  // event starts on 1 January 2026 at 10:00 UTC, within the range below. The stream closes with
  // the statement, so the next listing sees the whole file.
  const auto write_event = [&](const std::string& name, const std::string& summary) {
    std::ofstream(root() / "work" / name)
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:" << name
        << "\r\nDTSTART:20260101T100000Z\r\nDTEND:20260101T110000Z\r\nSUMMARY:" << summary
        << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  write_event("a.ics", "first");
  TestApp app(on_tree());
  auto& page = app.page("main");
  const json range = {{"startAt", 1767225600000}, {"endAt", 1798761600000}};
  // Invokes the command afresh on each call and keeps the order of the answer, so the comparisons
  // cover order too. Both events start at the same instant, which means the start alone does not
  // decide that order.
  const auto titles = [&] {
    std::vector<std::string> out;
    const auto listed = page.invoke("calendar_list_events", range);
    for (const auto& event : *listed) out.push_back(event["title"].get<std::string>());
    return out;
  };
  EXPECT_EQ(titles(), std::vector<std::string>{"first"});
  write_event("a.ics", "first, renamed");  // in place, another size
  write_event("b.ics", "second");
  EXPECT_EQ(titles(), (std::vector<std::string>{"first, renamed", "second"}));
  fs::remove(root() / "work" / "a.ics");
  EXPECT_EQ(titles(), std::vector<std::string>{"second"});

  // Ids that name nothing, or an event, are refused as such.
  EXPECT_EQ(refusal_detail(page.invoke("calendar_set_reminder_completed",
                                       {{"id", "b.ics"}, {"completed", true}})),
            kOsApi + "b.ics is not a reminder");
  EXPECT_EQ(refusal_detail(page.invoke("calendar_set_reminder_completed",
                                       {{"id", "nothing"}, {"completed", true}})),
            kOsApi + "unknown reminder id: nothing");
  // Dates a calendar file cannot hold are refused, nothing written.
  EXPECT_EQ(refusal_detail(page.invoke(
                "calendar_create_event",
                {{"input", {{"title", "far"}, {"startAt", 0}, {"endAt", 253402300800000}}}})),
            kOsApi + "the event's dates lie beyond the year 9999");
  // The refused event would have run from 1970 to 1 January of the year 10000 (253402300800000),
  // so it would overlap this range. Had it been written, "far" would appear here.
  EXPECT_EQ(titles(), std::vector<std::string>{"second"});
}

// Walks the root through its states: before access is requested, granted as a folder, and denied
// when a plain file takes its place.
TEST_F(VdirCalendars, AccessFollowsTheRoot) {
  {
    // The inner scope ends this app before the root is swapped for a file.
    TestApp app(on_tree());
    auto& page = app.page("main");
    EXPECT_EQ(*page.invoke("calendar_access_status", {{"kind", "calendar"}}), "notDetermined");
    // The request names reminders, yet the calendar status below turns to granted as well: one
    // root answers for both kinds.
    EXPECT_EQ(*page.invoke("calendar_request_access", {{"kind", "reminders"}}), "granted");
    EXPECT_TRUE(fs::is_directory(root()));
    EXPECT_EQ(*page.invoke("calendar_access_status", {{"kind", "calendar"}}), "granted");
    EXPECT_EQ(page.invoke("calendar_list_calendars", json::object())->dump(), "[]");
    // With no calendar folder there is nothing to stand in as the default, so creation is refused.
    // The listing just above answers the same state with an empty array instead.
    EXPECT_EQ(
        refusal_detail(page.invoke("calendar_create_event",
                                   {{"input", {{"title", "T"}, {"startAt", 0}, {"endAt", 1}}}})),
        kOsApi + "no default calendar for new events is configured");
    EXPECT_EQ(
        refusal_detail(page.invoke("calendar_create_reminder", {{"input", {{"title", "T"}}}})),
        kOsApi + "no default reminder list is configured");
  }
  // remove() takes a folder only when it is empty and throws otherwise, so this also shows that
  // the refused creations left nothing behind.
  fs::remove(root());
  std::ofstream(root()) << "not a folder";
  TestApp app(on_tree());
  auto& page = app.page("main");
  EXPECT_EQ(*page.invoke("calendar_access_status", {{"kind", "reminders"}}), "denied");
  // Asking again does not replace the file or change the answer.
  EXPECT_EQ(*page.invoke("calendar_request_access", {{"kind", "calendar"}}), "denied");
  EXPECT_EQ(refusal_detail(page.invoke("calendar_list_calendars", json::object())),
            kOsApi +
                "Calendar access was denied; allow Kelvo in System Settings → Privacy & "
                "Security → Calendar");
}

// Works on the store directly, without an app, so that the checks for rights can be replaced. A
// folder without write rights must still be listed, but refuse new events.
TEST_F(VdirCalendars, FoldersWithoutWriteRightsAreReadOnly) {
  fs::create_directories(root() / "shared");
  fs::create_directories(root() / "mine");
  // The spaces and line break around the name must be trimmed, as the title is expected to be
  // exactly "Shared".
  std::ofstream(root() / "shared" / "displayname") << "  Shared  \n";
  cal::VdirRights rights = cal::VdirRights::of_this_process();
  // Refuses just paths whose last part is "shared". The result does not depend on file modes,
  // which a process run as root passes over.
  rights.writable = [](const fs::path& path) { return path.filename() != "shared"; };
  cal::VdirCalendarStore store(root(), rights);
  const auto listed = cal::list_calendars(store, {});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // Comparing titles byte by byte would put "Shared" first, since capital S sorts below m. The
  // order expected here agrees with the folder names instead.
  EXPECT_EQ((*listed)[0].id, "mine");
  EXPECT_FALSE((*listed)[0].read_only);
  EXPECT_EQ((*listed)[1].title, "Shared");
  EXPECT_TRUE((*listed)[1].read_only);
  cal::CreateEventInput input;
  input.calendar_id = "shared";
  input.title = "T";
  const auto refused = cal::create_event(store, {}, input);
  ASSERT_FALSE(refused);
  // message() gives the bare reason, without the prefixes that refusal_detail's text carries.
  EXPECT_EQ(refused.error().message(), "that calendar is read-only");
  // The refusal must come before anything is written, so not even a temporary file may sit next to
  // displayname.
  for (const auto& entry : fs::directory_iterator(root() / "shared"))
    EXPECT_EQ(entry.path().filename(), "displayname");
  // The folders still exist on disk; only the answer to the read check changes, and the status has
  // to follow it.
  rights.readable = [](const fs::path&) { return false; };
  cal::VdirCalendarStore closed(root(), rights);
  EXPECT_EQ(closed.authorization_status(cal::AccessKind::Calendar), 2);
}

}  // namespace
}  // namespace kelvo::testing
