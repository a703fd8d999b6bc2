/*
 * Checks answers to time questions: the clock in a place, shifts, differences and conversions
 * between zones. Most tests fix the current instant and the user's zone in a context and compare
 * the full value and detail text. The rest hold the evaluator against the system's own tools and
 * data: zdump for London's changes, the installed zone list for name lookup, and GNU date for the
 * clock of each listed zone. Those tests skip themselves where the tool or list is absent.
 */
#include <date/tz.h>

#include <fstream>

#include "evaluator_cases.h"
#include "timezone.h"

namespace kelvo::calculator {
namespace {

using namespace std::chrono_literals;
using std::chrono::March;
using testing::context_at;
using testing::utc;

CalcResult at(std::string value, std::string detail) {
  return testing::answer(value, detail, CalcKind::Time);
}

// Tuesday 3 March 2026, 09:15 UTC: winter time in the north, summer in the south.
const auto kNow = utc(2026y / March / 3, 9h + 15min);

// Passes the context's instant and zone straight to the time evaluator, so a refusal in the tests
// below is its own and no other evaluator can answer in its place.
std::optional<CalcResult> time_only(std::string_view query, const EvalContext& ctx) {
  return timezone::evaluate_time(query, ctx.utc_now, ctx.local_zone);
}

TEST(TimeZones, CurrentTimeInAPlace) {
  // The user's zone is Berlin, which no expected answer mentions: a named place is worked out from
  // the UTC instant alone. Tokyo, for example, is 09:15 + 9 h = 18:15.
  testing::expect_cases(
      {
          {"time in tokyo", at("18:15", "Tue, 3 Mar \u00B7 Asia/Tokyo (UTC+9)")},
          {"mumbai time", at("14:45", "Tue, 3 Mar \u00B7 Asia/Kolkata (UTC+5:30)")},
          {"utc time", at("09:15", "Tue, 3 Mar \u00B7 UTC (UTC+0)")},
          {"pacific time", at("01:15", "Tue, 3 Mar \u00B7 Canada/Pacific (UTC-8)")},
          {"est time", at("04:15", "Tue, 3 Mar \u00B7 America/New_York (UTC-5)")},
          {"  New   York   time", at("04:15", "Tue, 3 Mar \u00B7 America/New_York (UTC-5)")},
          {"time in America/Argentina/Buenos_Aires",
           at("06:15", "Tue, 3 Mar \u00B7 America/Argentina/Buenos_Aires (UTC-3)")},
          {"time in sydney", at("20:15", "Tue, 3 Mar \u00B7 Australia/Sydney (UTC+11)")},
          {"time in kathmandu", at("15:00", "Tue, 3 Mar \u00B7 Asia/Kathmandu (UTC+5:45)")},
          {"indianapolis time",
           at("04:15", "Tue, 3 Mar \u00B7 America/Indiana/Indianapolis (UTC-5)")},
      },
      context_at(kNow, "Europe/Berlin"));
}

// The country Samoa keeps its own zone, a day ahead of American Samoa.
TEST(TimeZones, SamoaIsApia) {
  // Offsets of +13 and -11 lie exactly 24 hours apart, so both clocks show 22:15 and only the
  // weekday and date tell the zones apart.
  testing::expect_cases(
      {
          {"samoa time", at("22:15", "Tue, 3 Mar \u00B7 Pacific/Apia (UTC+13)")},
          {"time in apia", at("22:15", "Tue, 3 Mar \u00B7 Pacific/Apia (UTC+13)")},
          {"pago pago time", at("22:15", "Mon, 2 Mar \u00B7 Pacific/Pago_Pago (UTC-11)")},
          {"time in pacific/samoa", at("22:15", "Mon, 2 Mar \u00B7 Pacific/Samoa (UTC-11)")},
      },
      context_at(kNow));
}

TEST(TimeZones, ShiftDifferenceAndConversion) {
  // Results may cross midnight. 20 hours after 18:15 in Tokyo is 14:15 on Wednesday, and the
  // detail shows the new date. 9:05 in Tokyo is 00:05 UTC, or 16:05 the day before in Los Angeles;
  // a conversion shows only the clock.
  testing::expect_cases(
      {
          {"time in 90 minutes", at("10:45", "Tue, 3 Mar \u00B7 in UTC")},
          {"time in 2 hrs in paris", at("12:15", "Tue, 3 Mar \u00B7 in Paris")},
          {"time in 20 hours in tokyo", at("14:15", "Wed, 4 Mar \u00B7 in Tokyo")},
          {"diff tokyo", at("9 h ahead", "Tokyo 18:15 \u00B7 09:15 here")},
          {"time diff kolkata", at("5 h 30 min ahead", "Kolkata 14:45 \u00B7 09:15 here")},
          {"diff new york", at("5 h behind", "New York 04:15 \u00B7 09:15 here")},
          {"diff london", at("same time", "London 09:15 \u00B7 09:15 here")},
          {"3pm london in tokyo", at("00:00", "3:00 PM London \u2192 Tokyo")},
          {"15:30 new york", at("20:30", "3:30 PM New York \u2192 UTC")},
          {"9:05am tokyo to la", at("16:05", "9:05 AM Tokyo \u2192 Los Angeles")},
          {"12am utc", at("00:00", "12:00 AM UTC \u2192 UTC")},
          {"12pm utc", at("12:00", "12:00 PM UTC \u2192 UTC")},
      },
      context_at(kNow));
  // Eucla is at UTC+8:45, so the user's clock reads 18:00 and Shanghai's 17:15. A difference under
  // an hour still shows its "0 h".
  testing::expect_cases(
      {{"diff shanghai", at("0 h 45 min behind", "Shanghai 17:15 \u00B7 18:00 here")},
       {"diff eucla", at("same time", "Eucla 18:00 \u00B7 18:00 here")}},
      context_at(kNow, "Australia/Eucla"));
}

TEST(TimeZones, DeclinesWhatItCannotPlaceOrRead) {
  const auto ctx = context_at(kNow);
  for (const char* q :
       {"time in atlantis", "atlantis time", "time in 1.5 hours", "new_york time", "5 london",
        "13pm tokyo", "24:00 utc", "9:60 utc", "3pm london in atlantis", "diff atlantis",
        "time in 99999999999999999999 hours", "time in 9000000000000000000 minutes",
        "time in 999999999 hours in tokyo", "\u0663pm tokyo", "time in "}) {
    EXPECT_EQ(time_only(q, ctx), std::nullopt) << q;
  }
}

TEST(TimeZones, UnknownLocalZoneFallsBackToUtc) {
  const auto ctx = context_at(kNow, "Nowhere/Special");
  EXPECT_EQ(evaluate_query("diff tokyo", ctx), at("9 h ahead", "Tokyo 18:15 \u00B7 09:15 here"));
}

// The daylight-saving change of London as zdump reports it: the hour that
// does not exist in spring, and the one that happens twice in autumn.
TEST(TimeZones, DaylightSavingChanges) {
  if (!testing::have_tool("zdump")) GTEST_SKIP() << "zdump is not installed";
  const std::string report = testing::run("zdump -v -c 2026,2027 Europe/London");
  // These two assertions confirm that the installed zone data has the expected changes, and stop
  // the test if it does not, before the evaluator is judged by them.
  ASSERT_NE(
      report.find("Sun Mar 29 01:00:00 2026 UT = Sun Mar 29 02:00:00 2026 BST isdst=1 gmtoff=3600"),
      std::string::npos)
      << report;
  ASSERT_NE(
      report.find("Sun Oct 25 00:59:59 2026 UT = Sun Oct 25 01:59:59 2026 BST isdst=1 gmtoff=3600"),
      std::string::npos)
      << report;

  // The instant sets the day on which the asked time falls. On 29 March London jumps from 01:00 to
  // 02:00, so 01:30 has no answer, while 02:30 is already BST and equals 01:30 UTC.
  const auto spring = context_at(utc(2026y / March / 29, 0h + 10min));
  EXPECT_EQ(time_only("1:30am london", spring), std::nullopt);
  EXPECT_EQ(time_only("2:30am london", spring), at("01:30", "2:30 AM London \u2192 UTC"));
  EXPECT_EQ(time_only("12:59am london", spring), at("00:59", "12:59 AM London \u2192 UTC"));

  // 01:30 happens first in summer time (UTC+1), then again in winter time.
  const auto autumn = context_at(utc(2026y / std::chrono::October / 25, 0h + 10min));
  EXPECT_EQ(time_only("1:30am london", autumn), at("00:30", "1:30 AM London \u2192 UTC"));
  EXPECT_EQ(time_only("2:30am london", autumn), at("02:30", "2:30 AM London \u2192 UTC"));
}

std::vector<std::string> database_names() {
  std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, first, second;
    words >> kind >> first >> second;
    // In this compact format a "Z" line gives the zone's name second, while an "L" line gives the
    // target second and the link's own name third. Other lines are ignored. If the file cannot be
    // opened the list stays empty, and the callers skip.
    if (kind == "Z") names.push_back(first);
    if (kind == "L") names.push_back(second);
  }
  return names;
}

// Every zone and link of the installed tz source resolves. A name with a "/"
// is its own key; a single word ("CET", "Egypt") may be an alias or the city
// of a zone that sorts first. "Factory" is the source's placeholder for an
// unset zone, not a place.
TEST(TimeZones, EveryDatabaseNameResolves) {
  const auto names = database_names();
  if (names.empty()) GTEST_SKIP() << "no tzdata.zi on this machine";
  for (const auto& name : names) {
    if (name == "Factory") continue;
    const auto zone = timezone::resolve_zone(name);
    // This must be a fatal assertion, since the next check reads through the pointer.
    ASSERT_NE(zone, nullptr) << name;
    if (name.find('/') != std::string::npos) {
      EXPECT_EQ(zone->name(), name);
    }
  }
  EXPECT_EQ(timezone::resolve_zone("localtime"), nullptr);
  // Lookup ignores case, and the display name is the last part of the path with its underscores
  // turned into spaces.
  EXPECT_EQ(timezone::zone_display(timezone::resolve_zone("america/argentina/buenos_aires")),
            "Buenos Aires");
}

// GNU date reads the same zone files through the C library: the clock, the
// day and the offset of every zone at one instant.
TEST(TimeZones, CurrentTimeAgreesWithGnuDate) {
  if (!testing::have_tool("date")) GTEST_SKIP() << "GNU date is not installed";
  auto names = database_names();
  if (names.empty()) GTEST_SKIP() << "no tzdata.zi on this machine";
  names.erase(std::remove(names.begin(), names.end(), "Factory"), names.end());
  const auto epoch = std::to_string(kNow.time_since_epoch().count());
  std::string script;
  // The commands are joined into one script, so a single shell run covers all zones and prints one
  // line for each, in the order of names.
  for (const auto& name : names)
    script += "TZ='" + name + "' date -d @" + epoch + " +'%H:%M|%a, %-d %b|%:z'; ";
  std::istringstream lines(testing::run(script));
  const auto ctx = context_at(kNow);
  for (const auto& name : names) {
    std::string line;
    // Lines are matched to names by order alone, so running out of lines ends the test at once.
    ASSERT_TRUE(std::getline(lines, line)) << name;
    const auto bar1 = line.find('|'), bar2 = line.rfind('|');
    const std::string clock = line.substr(0, bar1), day = line.substr(bar1 + 1, bar2 - bar1 - 1);
    const std::string offset = line.substr(bar2 + 1);  // "+05:30"
    // Rebuilds the evaluator's short form from date's long one: "+05:30" gives "+", then 5 with
    // its leading zero dropped, then ":30", while "-08:00" gives just "-8".
    std::string expected_offset =
        offset.substr(0, 1) + std::to_string(std::stoi(offset.substr(1, 2)));
    if (offset.substr(4, 2) != "00") expected_offset += ":" + offset.substr(4, 2);
    // A zero offset written with a minus sign is brought to the "+0" that the evaluator shows.
    if (expected_offset == "-0") expected_offset = "+0";
    const auto result = timezone::city_result(date::locate_zone(name), ctx.utc_now);
    EXPECT_EQ(result.value, clock) << name;
    EXPECT_EQ(result.detail, day + " \u00B7 " + name + " (UTC" + expected_offset + ")") << name;
  }
}

}  // namespace
}  // namespace kelvo::calculator
