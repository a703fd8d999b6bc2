// Repeating events over a real vdir tree: every occurrence in the range is
// listed with its own times, as python3-icalendar and dateutil's rrule
// expand the same files, and no rule can make a listing unbounded.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "kelvo/platform/calendar.h"
#include "kelvo/platform/calendar_store_vdir.h"
#include "vdir_tree.h"

namespace kelvo::testing {
namespace {

namespace cal = platform::calendar;
namespace fs = std::filesystem;
using json = kelvo::Json;

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kFourYears = 1464 * kDay;
// 1 March 2026 and 30 April 2026, midnight in New York.
constexpr std::int64_t kMarch = 1772341200000;
constexpr std::int64_t kMayEve = 1777521600000;

// An item file: one calendar around the components, with CRLF line ends.
void write_item(const fs::path& folder, const std::string& name, const std::string& components) {
  fs::create_directories(folder);
  const std::string text =
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//t//t//EN\n" + components + "END:VCALENDAR\n";
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::ofstream(folder / name, std::ios::binary) << crlf;
}

std::string vevent(const std::string& uid, const std::string& lines,
                   const std::string& summary = {}) {
  return "BEGIN:VEVENT\nUID:" + uid +
         "\nDTSTAMP:20260101T000000Z\nSUMMARY:" + (summary.empty() ? uid : summary) + "\n" + lines +
         "END:VEVENT\n";
}

// A zone of the file's own, by Berlin's rules under a name no system zone has.
const std::string kCustomZone =
    "BEGIN:VTIMEZONE\nTZID:Custom Berlin\n"
    "BEGIN:STANDARD\nDTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
    "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:19700329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"
    "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n";

struct RuleCase {
  const char* file;
  std::string components;
};

const std::vector<RuleCase> kRuleCases = {
    // Began a month before the range; New York's clocks change on 8 March.
    {"weekly", vevent("weekly",
                      "DTSTART;TZID=America/New_York:20260203T100000\n"
                      "DTEND;TZID=America/New_York:20260203T110000\nRRULE:FREQ=WEEKLY;BYDAY=TU\n"
                      "EXDATE;TZID=America/New_York:20260317T100000\n")},
    {"daily-count", vevent("daily-count",
                           "DTSTART:20260210T080000Z\nDTEND:20260210T083000Z\n"
                           "RRULE:FREQ=DAILY;COUNT=40\n")},
    {"month-end", vevent("month-end",
                         "DTSTART;VALUE=DATE:20251231\nDTEND;VALUE=DATE:20260101\n"
                         "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1\nEXDATE;VALUE=DATE:20260331\n")},
    {"floating", vevent("floating",
                        "DTSTART:20260220T073000\nDTEND:20260220T080000\n"
                        "RRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20260415T000000\n")},
    // Europe's clocks change on 29 March.
    {"own-zone", kCustomZone + vevent("own-zone",
                                      "DTSTART;TZID=Custom Berlin:20260105T180000\nDURATION:PT90M\n"
                                      "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR\n")},
    {"extra-dates",
     vevent("extra-dates",
            "DTSTART:20260305T150000Z\nDTEND:20260305T160000Z\n"
            "RRULE:FREQ=WEEKLY;BYDAY=TH;UNTIL=20260430T000000Z\nEXDATE:20260319T150000Z\n"
            "RDATE:20260321T150000Z\nRDATE;VALUE=PERIOD:20260322T120000Z/PT3H\n"
            "RDATE;TZID=America/New_York:20260323T090000,20260324T090000\n")},
    // One occurrence moved later that day, one cancelled.
    {"moved", vevent("moved",
                     "DTSTART;TZID=Europe/Berlin:20260302T090000\n"
                     "DTEND;TZID=Europe/Berlin:20260302T100000\nRRULE:FREQ=DAILY;COUNT=30\n") +
                  vevent("moved",
                         "RECURRENCE-ID;TZID=Europe/Berlin:20260304T090000\n"
                         "DTSTART;TZID=Europe/Berlin:20260304T140000\n"
                         "DTEND;TZID=Europe/Berlin:20260304T153000\n",
                         "moved, later") +
                  vevent("moved",
                         "RECURRENCE-ID;TZID=Europe/Berlin:20260306T090000\n"
                         "DTSTART;TZID=Europe/Berlin:20260306T090000\n"
                         "DTEND;TZID=Europe/Berlin:20260306T100000\nSTATUS:CANCELLED\n")},
    // One occurrence moved into the range from before it, one moved out of it.
    {"moved-across", vevent("moved-across",
                            "DTSTART:20260105T170000Z\nDTEND:20260105T180000Z\n"
                            "RRULE:FREQ=WEEKLY\n") +
                         vevent("moved-across",
                                "RECURRENCE-ID:20260223T170000Z\nDTSTART:20260302T200000Z\n"
                                "DTEND:20260302T210000Z\n",
                                "moved in") +
                         vevent("moved-across",
                                "RECURRENCE-ID:20260309T170000Z\nDTSTART:20260227T170000Z\n"
                                "DTEND:20260227T180000Z\n",
                                "moved out")},
    {"weekdays", vevent("weekdays",
                        "DTSTART:20260302T063000Z\nDTEND:20260302T064500Z\nRRULE:FREQ=DAILY\n"
                        "EXRULE:FREQ=WEEKLY;BYDAY=SA,SU\n")},
    {"last-workday", vevent("last-workday",
                            "DTSTART:20260130T170000Z\nDTEND:20260130T173000Z\n"
                            "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\n")},
    {"yearly",
     vevent("yearly", "DTSTART;VALUE=DATE:20190315\nRRULE:FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15\n")},
    {"hourly", vevent("hourly",
                      "DTSTART:20260410T060000Z\nDTEND:20260410T061500Z\n"
                      "RRULE:FREQ=HOURLY;INTERVAL=7;UNTIL=20260413T000000Z\n")},
    // A Wednesday start for a rule of Fridays: the start still counts.
    {"off-rule-start", vevent("off-rule-start",
                              "DTSTART:20260304T120000Z\nDTEND:20260304T130000Z\n"
                              "RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=3\n")},
    // Each night's occurrence runs past midnight, so the one of 28 February
    // reaches into the range.
    {"overnight", vevent("overnight",
                         "DTSTART;TZID=America/New_York:20260220T220000\n"
                         "DTEND;TZID=America/New_York:20260221T030000\nRRULE:FREQ=DAILY\n")},
    {"single", vevent("single", "DTSTART:20260312T100000Z\nDTEND:20260312T110000Z\n")},
    // Rules libical refuses, when reading the file and when following the
    // rule: each event stands once.
    {"unreadable-rule", vevent("unreadable-rule",
                               "DTSTART:20260310T100000Z\nDTEND:20260310T110000Z\n"
                               "RRULE:FREQ=SOMETIMES\n")},
    {"refused-rule", vevent("refused-rule",
                            "DTSTART:20260311T100000Z\nDTEND:20260311T110000Z\n"
                            "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\n")},
};

std::string utc_text(std::int64_t ms) {
  const std::time_t seconds = ms / 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Each event's occurrences, as "start..end title", in order.
std::map<std::string, std::vector<std::string>> occurrences_of(const json& events) {
  std::map<std::string, std::vector<std::string>> by_id;
  for (const auto& event : events)
    by_id[event["id"].get<std::string>()].push_back(
        utc_text(event["startAt"].get<std::int64_t>()) + ".." +
        utc_text(event["endAt"].get<std::int64_t>()) + " " + event["title"].get<std::string>() +
        (event["isAllDay"].get<bool>() ? " (all day)" : ""));
  for (auto& [id, listed] : by_id) std::sort(listed.begin(), listed.end());
  return by_id;
}

TEST_F(VdirCalendars, RepeatingEventsListEachOccurrenceAsDateutilExpandsThem) {
  for (const auto& rule : kRuleCases)
    write_item(root() / "work", std::string(rule.file) + ".ics", rule.components);
  TestApp app(on_tree());
  auto& page = app.page("main");
  const std::pair<std::int64_t, std::int64_t> ranges[] = {
      {kMarch, kMayEve},                        // two months
      {kMarch + 8 * kDay, kMarch + 15 * kDay},  // one week, after the clocks changed
      {kMarch, kMarch},                         // one instant
  };
  for (const auto& [start, end] : ranges) {
    SCOPED_TRACE(utc_text(start) + " to " + utc_text(end));
    const json expected =
        peer_json("expand", root(), std::to_string(start) + " " + std::to_string(end));
    const auto listed = page.invoke("calendar_list_events", {{"startAt", start}, {"endAt", end}});
    ASSERT_TRUE(listed) << listed.error().dump();
    EXPECT_EQ(occurrences_of(*listed), occurrences_of(expected));
    for (std::size_t i = 1; i < listed->size(); ++i)
      EXPECT_LE((*listed)[i - 1]["startAt"].get<std::int64_t>(),
                (*listed)[i]["startAt"].get<std::int64_t>());
    for (const auto& event : *listed) EXPECT_EQ(event["calendarId"], "work");
  }

  // The weekly meeting of the second week, by hand: Tuesday 10 March at
  // 10:00 in New York, now on summer time.
  const auto week = page.invoke("calendar_list_events",
                                {{"startAt", kMarch + 8 * kDay}, {"endAt", kMarch + 15 * kDay}});
  const auto weekly = occurrences_of(*week)["weekly"];
  EXPECT_EQ(weekly, std::vector<std::string>{"2026-03-10T14:00:00Z..2026-03-10T15:00:00Z weekly"});
  // The events libical cannot follow stand once, at their own start.
  const auto months = occurrences_of(
      *page.invoke("calendar_list_events", {{"startAt", kMarch}, {"endAt", kMayEve}}));
  for (const char* once : {"unreadable-rule", "refused-rule"})
    EXPECT_EQ(months.at(once).size(), 1u) << once;
}

class RepeatingBounds : public VdirCalendars {
 protected:
  // The listing of one calendar over four years from the first of March.
  std::vector<cal::CalendarEvent> listed(const std::string& calendar) {
    cal::VdirCalendarStore store(root());
    auto events = cal::list_events(store, {}, kMarch, kMarch + kFourYears,
                                   std::vector<std::string>{calendar});
    EXPECT_TRUE(events) << events.error().message();
    return events ? std::move(*events) : std::vector<cal::CalendarEvent>{};
  }
  static std::map<std::string, std::vector<std::int64_t>> starts_by_id(
      const std::vector<cal::CalendarEvent>& events) {
    std::map<std::string, std::vector<std::int64_t>> starts;
    for (const auto& event : events) starts[event.id].push_back(event.start_at);
    return starts;
  }
};

TEST_F(RepeatingBounds, AListingKeepsTheEarliestHundredThousandOccurrences) {
  // 1 March 2026, 05:00 UTC: the range's start.
  write_item(root() / "fits", "minutely.ics",
             vevent("minutely",
                    "DTSTART:20260301T050000Z\nDTEND:20260301T050030Z\n"
                    "RRULE:FREQ=MINUTELY;COUNT=100000\n"));
  const auto whole = listed("fits");
  ASSERT_EQ(whole.size(), cal::kMostOccurrences);
  EXPECT_EQ(whole.front().start_at, kMarch);
  EXPECT_EQ(whole.back().start_at, kMarch + 99999 * kMinute);
  EXPECT_EQ(whole.back().end_at, whole.back().start_at + 30000);

  // Two rules without end, 2.5 million occurrences between them in the
  // range: the earliest hundred thousand are kept, with no gap before the
  // last of them; a single event late in the range is listed as ever.
  write_item(root() / "floods", "minutely.ics",
             vevent("minutely", "DTSTART:20260301T050000Z\nRRULE:FREQ=MINUTELY\n"));
  write_item(root() / "floods", "five.ics",
             vevent("five", "DTSTART:20260301T050000Z\nRRULE:FREQ=MINUTELY;INTERVAL=5\n"));
  write_item(root() / "floods", "late.ics",
             vevent("late", "DTSTART:20290101T120000Z\nDTEND:20290101T130000Z\n"));
  const auto flooded = listed("floods");
  ASSERT_EQ(flooded.size(), cal::kMostOccurrences + 1);
  EXPECT_EQ(flooded.back().id, "late");
  const auto starts = starts_by_id(flooded);
  const std::int64_t last = flooded[flooded.size() - 2].start_at;
  for (const auto& [id, step] : {std::pair{"minutely", kMinute}, std::pair{"five", 5 * kMinute}}) {
    const auto& seen = starts.at(id);
    SCOPED_TRACE(id);
    EXPECT_EQ(seen.front(), kMarch);
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i] - seen[i - 1], step);
    EXPECT_GE(seen.back() + step, last);
  }
}

TEST_F(RepeatingBounds, ARuleIsFollowedForABoundedStretchOfItsFrequency) {
  // A rule of seconds that matches once a minute: followed over 200,000 of
  // its seconds from the range's start, not over four years of them.
  write_item(root() / "seconds", "each-minute.ics",
             vevent("each-minute", "DTSTART:20260301T050000Z\nRRULE:FREQ=SECONDLY;BYSECOND=0\n"));
  const auto each_minute = listed("seconds");
  ASSERT_EQ(each_minute.size(), 3334u);  // minutes 0 to 3333 of 200,000 seconds
  EXPECT_EQ(each_minute.back().start_at, kMarch + 3333 * kMinute);
  // One that never matches, which libical would search for centuries of
  // seconds: the event stands once.
  write_item(
      root() / "never", "never.ics",
      vevent("never", "DTSTART:20260301T060000Z\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\n"));
  const auto never = listed("never");
  ASSERT_EQ(never.size(), 1u);
  EXPECT_EQ(never[0].start_at, kMarch + 3600000);

  // Long notes repeated every day: the occurrences stop at the text bound.
  const std::string notes(1u << 20, 'n');
  write_item(
      root() / "long-notes", "notes.ics",
      vevent("notes", "DTSTART:20260301T050000Z\nRRULE:FREQ=DAILY\nDESCRIPTION:" + notes + "\n"));
  const auto noted = listed("long-notes");
  const std::size_t each =
      notes.size() + std::string("notes").size() * 2 + std::string("long-notes").size() * 2;
  ASSERT_EQ(noted.size(), cal::kMostOccurrenceText / each);
  EXPECT_EQ(noted.back().start_at, kMarch + static_cast<std::int64_t>(noted.size() - 1) * kDay);
}

}  // namespace
}  // namespace kelvo::testing
