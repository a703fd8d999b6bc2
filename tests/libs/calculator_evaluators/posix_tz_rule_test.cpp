/*
 * Checks the reader of POSIX time zone rules, the footer of zone files that carries such a rule,
 * and the zone lookup that uses it for dates after the last change the database lists. Fixed cases
 * pin down parsing, change instants and skipped or repeated wall-clock hours. Broader tests sample
 * instants up to 2100 and compare each reading with GNU date, run once per zone or rule over a
 * file of instants. The last tests write their own zone files to show when the database's answer
 * stands, that a file is read once, and that threads may share the rules.
 */
#include "posix_tz_rule.h"

#include <date/tz.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "evaluator_cases.h"
#include "timezone.h"
#include "zone_lookup.h"

namespace kelvo::calculator::timezone {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_seconds;
using testing::utc;

// "+0100BST", as GNU date's "%z%Z" writes it.
std::string offset_and_name(std::chrono::seconds offset, const std::string& abbreviation) {
  const long long total = offset.count();
  // The sign is split off first because division of a negative total would leave negative hours
  // and minutes. For example -12600 seconds gives 12600, then 3 and 30, printed as "-0330".
  // Leftover seconds are dropped.
  const long long magnitude = total < 0 ? -total : total;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02lld%02lld", total < 0 ? '-' : '+', magnitude / 3600,
                magnitude % 3600 / 60);
  return text + abbreviation;
}

// GNU date's reading of every instant, one child process for all of them.
// `tz` is a zone name or a rule text: both are what TZ accepts.
std::vector<std::string> gnu_date_readings(const std::string& tz,
                                           const std::vector<sys_seconds>& instants) {
  // The process id keeps test processes that run side by side from overwriting each other's file.
  // Calls within one process share the name, so they must not overlap.
  const auto input =
      std::filesystem::temp_directory_path() / ("kelvo-tz-instants-" + std::to_string(::getpid()));
  {
    // The inner block closes the stream, which flushes it, before date opens the file. "@" marks a
    // count of seconds since the epoch.
    std::ofstream out(input);
    for (const auto t : instants) out << '@' << t.time_since_epoch().count() << '\n';
  }
  // The single quotes are needed because rule texts such as "<-03>3" hold characters the shell
  // would take as redirections. A tz text must therefore not contain a single quote itself.
  const std::string lines = testing::run("TZ='" + tz + "' date -f '" + input.string() + "' +%z%Z");
  std::filesystem::remove(input);
  std::vector<std::string> readings;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) readings.push_back(line);
  return readings;
}

// Instants from 2037, when zone files stop listing changes, to 2100: an
// uneven step visits every time of day, and each change is seen from both sides.
template <class PeriodAt>
std::vector<sys_seconds> sample_instants(PeriodAt period_at) {
  std::vector<sys_seconds> instants;
  // The odd 7 h 13 min moves the time of day along with each step; a step of whole days would test
  // the same hour every time.
  for (sys_seconds t = utc(2037y / 1 / 1); t < utc(2100y / 12 / 31); t += 9 * 24h + 7h + 13min) {
    instants.push_back(t);
    const sys_seconds begin = period_at(t);
    // Changes at or before the start of 2037 are left out. A period longer than the step adds its
    // change again for every sample inside it, so the list holds duplicates and is not sorted; the
    // comparison goes by index and needs neither.
    if (begin > utc(2037y / 1 / 1)) {
      instants.push_back(begin - 1s);
      instants.push_back(begin);
    }
  }
  return instants;
}

// Each instant as `ours` reads it against GNU date's reading under TZ=`tz`;
// a few mismatches tell enough.
template <class Reading>
void expect_gnu_date_agrees(const std::string& tz, const std::vector<sys_seconds>& instants,
                            Reading ours) {
  const auto readings = gnu_date_readings(tz, instants);
  // Readings are matched to instants by position, so a missing line would shift all later ones and
  // index past the end. The assertion leaves only this function; the caller goes on to its next
  // zone or rule.
  ASSERT_EQ(readings.size(), instants.size()) << tz;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < instants.size() && mismatches < 5; ++i) {
    const std::string reading = ours(instants[i]);
    if (reading != readings[i]) ++mismatches;
    EXPECT_EQ(reading, readings[i]) << tz << " at @" << instants[i].time_since_epoch().count();
  }
}

PosixTzRule rule(std::string_view text) {
  // The expectation is non-fatal because fatal assertions need a function returning void. A bad
  // text is reported and the test goes on with UTC0. The argument of value_or is evaluated on each
  // call, so "UTC0" itself must parse even when the given text does.
  auto parsed = PosixTzRule::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(*PosixTzRule::parse("UTC0"));
}

TEST(PosixTzRule, ParsesTheFormsZoneFilesUse) {
  // Offsets in these texts count westward, so "IST-5:30" is UTC+5:30 and "<-03>3" is UTC-3. Change
  // dates come in three forms: M month.week.weekday, J1 to J365 which skips 29 February, and a
  // plain day counted from 0. The time after "/" may be negative or run past 24 hours, up to 167.
  const std::vector<std::string> rules = {
      "UTC0",
      "<-03>3",
      "IST-5:30",
      "<+0545>-5:45",
      "ABC+3:30:15",
      "EST5EDT,M3.2.0,M11.1.0",
      "GMT0BST,M3.5.0/1,M10.5.0",
      "AEST-10AEDT,M10.1.0,M4.1.0/3",
      "IST-1GMT0,M10.5.0,M3.5.0/1",
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
      "EET-2EEST,M3.4.4/50,M10.4.4/50",
      "<+00>0<+02>-2,M3.5.0/1,M10.5.0/3",
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "EST5EDT,0/0,J365/25",
      "XXX3YYY,J60/2,300/167",
      "XXX3YYY,J1/-167,J365/+1:30:30",
  };
  for (const auto& text : rules) EXPECT_TRUE(PosixTzRule::parse(text).has_value()) << text;
}

TEST(PosixTzRule, RejectsMalformedRules) {
  // Many entries sit just past a limit: month 0 and 13, week 0 and 6, weekday 7, J0 and J366,
  // plain day 366, hour 168. Others leave a part out or add trailing characters. The last one
  // gives its length explicitly, since a plain literal would end at the NUL and merely repeat
  // "GMT".
  const std::vector<std::string> rules = {
      "",
      "GM0",
      "GMT",
      "0",
      "<+03",
      "<+03>",
      "<+0/3>3",
      "GMT25",
      "GMT0:60",
      "GMT-1:00:60",
      "GMT0BST",  // no dates: a guess would be wrong almost everywhere
      "GMT0BST,M3.5.0/1",
      "GMT0BST,M3.5.0,",
      "GMT0BST,M13.5.0,M10.5.0",
      "GMT0BST,M0.5.0,M10.5.0",
      "GMT0BST,M3.6.0,M10.5.0",
      "GMT0BST,M3.0.0,M10.5.0",
      "GMT0BST,M3.5.7,M10.5.0",
      "GMT0BST,M3.5,M10.5.0",
      "GMT0BST,J0,J100",
      "GMT0BST,J366,J100",
      "GMT0BST,366,100",
      "GMT0BST,M3.5.0/168,M10.5.0",
      "GMT0BST,M3.5.0/,M10.5.0",
      "GMT0BST,M3.5.0,M10.5.0x",
      "GMT0 ",
      "GMT0BST-2,",
      "GMT0\nBST",
      std::string("GMT\0", 4),
  };
  for (const auto& text : rules) EXPECT_FALSE(PosixTzRule::parse(text).has_value()) << text;
}

TEST(PosixTzRule, ReadsOffsetsDaylightAndNames) {
  struct Case {
    std::string rule;
    sys_seconds at;
    RuleOffset expected;
  };
  // In "EST5EDT,0/0,J365/25" daylight time lasts all year. It starts on 1 January at 00:00 EST,
  // which is 05:00 UTC, and ends at 25:00 EDT on 31 December, which is also 05:00 UTC on 1
  // January, the moment the next year's starts. Both ends of 2060 must therefore read as EDT.
  const std::vector<Case> cases = {
      {"<-03>3", utc(2050y / 7 / 1), {-3h, false, "-03"}},
      {"UTC0", utc(2090y / 1 / 1), {0s, false, "UTC"}},
      {"<+0545>-5:45", utc(2050y / 1 / 1), {5h + 45min, false, "+0545"}},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2040y / 7 / 1), {1h, true, "BST"}},
      {"GMT0BST,M3.5.0/1,M10.5.0", utc(2040y / 12 / 1), {0s, false, "GMT"}},
      // The south: daylight time wraps the turn of the year.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2040y / 1 / 15), {11h, true, "AEDT"}},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2040y / 7 / 15), {10h, false, "AEST"}},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2040y / 12 / 15), {11h, true, "AEDT"}},
      // Winter is the daylight side here, with a negative saving.
      {"IST-1GMT0,M10.5.0,M3.5.0/1", utc(2040y / 1 / 15), {0s, true, "GMT"}},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", utc(2040y / 7 / 15), {1h, false, "IST"}},
      {"EST5EDT,0/0,J365/25", utc(2060y / 1 / 1, 6h), {-4h, true, "EDT"}},
      {"EST5EDT,0/0,J365/25", utc(2060y / 12 / 31, 23h), {-4h, true, "EDT"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.rule).period_at(c.at).offset, c.expected) << c.rule;
}

// The change instants themselves: London goes forward at 01:00 UTC on the
// last Sunday of March, back at 01:00 UTC on the last Sunday of October.
TEST(PosixTzRule, PeriodsEndAtTheChanges) {
  const PosixTzRule london = rule("GMT0BST,M3.5.0/1,M10.5.0");
  const RulePeriod summer = london.period_at(utc(2040y / 7 / 1));
  EXPECT_EQ(summer.begin, utc(2040y / 3 / 25, 1h));
  // The October rule names no time, so the default 02:00 applies. It is read on the clock in force
  // before the change: 02:00 BST is 01:00 UTC.
  EXPECT_EQ(summer.end, utc(2040y / 10 / 28, 1h));
  // Periods are half open: the last second before the end still belongs to summer, and the end
  // itself is the first instant of winter. That winter runs across the new year, so its end comes
  // from the rule applied to 2041.
  EXPECT_EQ(london.period_at(summer.end - 1s).offset.abbreviation, "BST");
  EXPECT_EQ(london.period_at(summer.end).offset.abbreviation, "GMT");
  EXPECT_EQ(london.period_at(summer.end).end, utc(2041y / 3 / 31, 1h));
}

TEST(PosixTzRule, WallClockGapsAndRepeats) {
  using Kind = LocalRulePeriods::Kind;
  // Builds a bare wall-clock reading with no zone attached; periods_at has to work out which
  // offsets could have shown it.
  const auto local = [](std::chrono::year_month_day day, std::chrono::seconds time) {
    return std::chrono::local_seconds{std::chrono::local_days{day}} + time;
  };
  const PosixTzRule london = rule("GMT0BST,M3.5.0/1,M10.5.0");

  // At 01:00 GMT the clock jumps to 02:00 BST, so 01:30 is never shown. The two periods returned
  // are then the ones before and after the jump, in time order.
  const LocalRulePeriods gap = london.periods_at(local(2040y / 3 / 25, 1h + 30min));
  EXPECT_EQ(gap.kind, Kind::Nonexistent);
  EXPECT_EQ(gap.first.offset.abbreviation, "GMT");
  EXPECT_EQ(gap.second.offset.abbreviation, "BST");
  EXPECT_EQ(gap.second.begin, utc(2040y / 3 / 25, 1h));

  // At 02:00 BST the clock returns to 01:00 GMT, so 01:30 is shown twice. The first period is the
  // earlier reading, in BST.
  const LocalRulePeriods repeat = london.periods_at(local(2040y / 10 / 28, 1h + 30min));
  EXPECT_EQ(repeat.kind, Kind::Ambiguous);
  EXPECT_EQ(repeat.first.offset.abbreviation, "BST");
  EXPECT_EQ(repeat.second.offset.abbreviation, "GMT");

  // 02:30 comes after the repeated hour, so only GMT fits and the first period alone carries the
  // answer.
  const LocalRulePeriods plain = london.periods_at(local(2040y / 10 / 28, 2h + 30min));
  EXPECT_EQ(plain.kind, Kind::Unique);
  EXPECT_EQ(plain.first.offset.abbreviation, "GMT");

  // Sydney goes back at 03:00 daylight time in April, forward at 02:00 in October.
  const PosixTzRule sydney = rule("AEST-10AEDT,M10.1.0,M4.1.0/3");
  // In the south the order is reversed: April repeats 02:00 to 03:00 and October skips it. A rule
  // without daylight time has neither, whatever the date.
  EXPECT_EQ(sydney.periods_at(local(2040y / 4 / 1, 2h + 30min)).kind, Kind::Ambiguous);
  EXPECT_EQ(sydney.periods_at(local(2040y / 10 / 7, 2h + 30min)).kind, Kind::Nonexistent);
  EXPECT_EQ(rule("<-03>3").periods_at(local(2040y / 10 / 7, 2h)).kind, Kind::Unique);
}

// glibc reads the same rule texts in TZ: every change and every sampled
// instant must agree with it.
TEST(PosixTzRule, AgreesWithGnuDate) {
  if (!testing::have_tool("date")) GTEST_SKIP() << "no date tool";
  const std::vector<std::string> rules = {
      "GMT0BST,M3.5.0/1,M10.5.0",
      "AEST-10AEDT,M10.1.0,M4.1.0/3",
      "<-03>3",
      "IST-1GMT0,M10.5.0,M3.5.0/1",
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
      "EET-2EEST,M3.4.4/50,M10.4.4/50",
      "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "<+00>0<+02>-2,M3.5.0/1,M10.5.0/3",
      "XXX3YYY,J60/2,300/167",
      "XXX3YYY,59/-2,J365/+1:30:30",
  };
  for (const auto& text : rules) {
    const PosixTzRule parsed = rule(text);
    // The boundary instants come from the rule under test. If it puts a change in the wrong place,
    // the seconds on either side of that place disagree with GNU date.
    const auto instants = sample_instants([&](sys_seconds t) { return parsed.period_at(t).begin; });
    expect_gnu_date_agrees(text, instants, [&](sys_seconds t) {
      const RuleOffset offset = parsed.period_at(t).offset;
      return offset_and_name(offset.utc_offset, offset.abbreviation);
    });
  }
}

TEST(TzifFooter, ReadsTheLastLine) {
  // The magic, the version byte and 39 NULs make the 44 bytes of a TZif header. The cases below
  // use substr(5) to keep those NULs behind another magic or version.
  const std::string header = "TZif2" + std::string(39, '\0');
  const std::string data = std::string("\x01\n\x02", 3);  // binary data may hold newlines
  struct Case {
    std::string bytes;
    std::optional<std::string> footer;
  };
  // A footer counts only when it stands between two newlines, the second being the last byte, in a
  // file of version 2 or later. The newline inside the data must not be taken for its start.
  // "TZif2\nGMT0\n" fails because it is shorter than a header.
  const std::vector<Case> cases = {
      {header + data + "\nGMT0BST,M3.5.0/1,M10.5.0\n", "GMT0BST,M3.5.0/1,M10.5.0"},
      {"TZif3" + header.substr(5) + data + "\n<+03>-3\n", "<+03>-3"},
      {header + data + "\n\n", std::nullopt},                       // no rule
      {header + data + "\nGMT0", std::nullopt},                     // cut short
      {"TZif" + std::string(40, '\0') + "\nGMT0\n", std::nullopt},  // version 1
      {"TZif1" + header.substr(5) + "\nGMT0\n", std::nullopt},
      {"TZxx2" + header.substr(5) + "\nGMT0\n", std::nullopt},
      {"TZif2\nGMT0\n", std::nullopt},
      {"", std::nullopt},
  };
  // PrintToString escapes the NULs and control bytes, so a failure message shows the input
  // readably.
  for (const auto& c : cases)
    EXPECT_EQ(tzif_footer(c.bytes), c.footer) << ::testing::PrintToString(c.bytes);
}

TEST(TzifFooter, ReadsTheSystemFiles) {
  std::ifstream in("/usr/share/zoneinfo/Europe/London", std::ios::binary);
  if (!in) GTEST_SKIP() << "no zone files";
  // The stream iterators copy the file byte for byte, without skipping whitespace, so the newlines
  // around the footer survive.
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(tzif_footer(bytes), "GMT0BST,M3.5.0/1,M10.5.0");
}

// Zones the database answers only up to their last listed change, against
// GNU date, which reads the closing rule too.
TEST(ZoneInfo, AgreesWithGnuDateAfterTheLastListedChange) {
  if (!testing::have_tool("date")) GTEST_SKIP() << "no date tool";
  const std::vector<std::string> zones = {
      "Europe/London",    "Australia/Sydney", "America/Sao_Paulo",
      "America/New_York", "Europe/Dublin",    "Pacific/Auckland",
      "Asia/Kolkata",     "America/Santiago", "America/Nuuk",
      "Asia/Gaza",        "Pacific/Chatham",  "Africa/Casablanca",
      "Antarctica/Troll", "Asia/Jerusalem",   "UTC",
  };
  for (const auto& name : zones) {
    const Zone zone = date::locate_zone(name);
    // As with bare rules, the changes to probe come from the lookup under test, here through
    // zone_info, so both the listed changes and the closing rule take part.
    const auto instants = sample_instants([&](sys_seconds t) { return zone_info(zone, t).begin; });
    expect_gnu_date_agrees(name, instants, [&](sys_seconds t) {
      const date::sys_info info = zone_info(zone, t);
      return offset_and_name(info.offset, info.abbrev);
    });
  }
}

TEST(ZoneInfo, WallClockGapsAndRepeatsAfterTheLastListedChange) {
  const Zone london = date::locate_zone("Europe/London");
  const auto local = [](std::chrono::year_month_day day, std::chrono::seconds time) {
    // The date library has its own local time type, so the standard calendar day is turned into a
    // count of seconds and wrapped again. No zone is applied on the way.
    return date::local_seconds{(std::chrono::sys_days{day} + time).time_since_epoch()};
  };
  const date::local_info gap = zone_info(london, local(2040y / 3 / 25, 1h + 30min));
  EXPECT_EQ(gap.result, date::local_info::nonexistent);
  EXPECT_EQ(gap.first.abbrev, "GMT");
  EXPECT_EQ(gap.second.abbrev, "BST");

  const date::local_info repeat = zone_info(london, local(2040y / 10 / 28, 1h + 30min));
  EXPECT_EQ(repeat.result, date::local_info::ambiguous);
  // The first reading is the earlier one, still an hour ahead of UTC; the second is winter time.
  EXPECT_EQ(repeat.first.offset, 1h);
  EXPECT_EQ(repeat.second.offset, 0h);

  const date::local_info summer = zone_info(london, local(2040y / 7 / 1, 12h));
  EXPECT_EQ(summer.result, date::local_info::unique);
  EXPECT_EQ(summer.first.abbrev, "BST");
  // The saving has to be filled in as well as the offset, as the database does for the changes it
  // lists.
  EXPECT_EQ(summer.first.save, 60min);

  // The last listed change itself is still the database's.
  EXPECT_EQ(zone_info(london, local(2037y / 10 / 25, 1h + 30min)).result,
            date::local_info::ambiguous);
}

TEST(ZoneInfo, EvaluatorAnswersAfterTheLastListedChange) {
  const auto london_in_july = testing::context_at(utc(2040y / 7 / 1, 9h), "Europe/London");
  // Calls the time evaluator directly, so an empty result is its own refusal and not that of the
  // wider query handling.
  const auto ask = [](std::string_view query, const EvalContext& ctx) {
    return evaluate_time(query, ctx.utc_now, ctx.local_zone);
  };
  EXPECT_EQ(ask("time in london", london_in_july),
            (CalcResult{"10:00", "Sun, 1 Jul \u00B7 Europe/London (UTC+1)", CalcKind::Time}));
  EXPECT_EQ(ask("time in sydney", london_in_july),
            (CalcResult{"19:00", "Sun, 1 Jul \u00B7 Australia/Sydney (UTC+10)", CalcKind::Time}));
  // In July both cities are on daylight time: 10:00 in London is 05:00 in New York.
  EXPECT_EQ(ask("diff new york", london_in_july)->value, "5 h behind");

  // 01:30 on 25 March 2040 never happens in London; on 28 October it happens twice.
  EXPECT_EQ(ask("1:30am london in utc", testing::context_at(utc(2040y / 3 / 25, 12h))),
            std::nullopt);
  // Of the two readings of 01:30 the earlier is used: 01:30 BST is 00:30 UTC. By 02:30 the clock
  // is on GMT, so the time stays the same in UTC.
  EXPECT_EQ(ask("1:30am london in utc", testing::context_at(utc(2040y / 10 / 28, 12h)))->value,
            "00:30");
  EXPECT_EQ(ask("2:30am london in utc", testing::context_at(utc(2040y / 10 / 28, 12h)))->value,
            "02:30");
}

// A zone file without a usable closing rule leaves the database's answer.
TEST(ZoneFileRules, KeepsTheDatabaseAnswerWithoutAUsableRule) {
  const auto directory =
      std::filesystem::temp_directory_path() / ("kelvo-zone-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory / "Europe");
  const auto write = [&](const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the next lookup opens the file.
    std::ofstream(directory / "Europe/London", std::ios::binary | std::ios::trunc) << bytes;
  };
  const std::string header = "TZif2" + std::string(39, '\0');
  const Zone london = date::locate_zone("Europe/London");
  const sys_seconds july{utc(2040y / 7 / 1)};
  // The expected answer is taken from the library at run time, not written down, so the test does
  // not depend on what the database says about 2040.
  const date::sys_info database = london->get_info(july);

  struct Case {
    std::string label;
    std::optional<std::string> file;  // nothing: no file at all
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"version 1", "TZif" + std::string(40, '\0') + "\nGMT0BST,M3.5.0/1,M10.5.0\n"},
      {"no rule", header + "\n\n"},
      {"malformed rule", header + "\nGMT0BST,M3.5.0/1\n"},
      {"garbage", std::string(5000, '\n') + "\xff\xfe"},
  };
  for (const auto& c : cases) {
    // Removing the file left by the previous case makes "missing" mean no file at all, whatever
    // the order of the cases.
    std::filesystem::remove(directory / "Europe/London");
    if (c.file) write(*c.file);
    // Each case needs a new object, because one that has already read a zone's file keeps what it
    // found.
    ZoneFileRules rules(directory);
    const date::sys_info info = zone_info(london, july, rules);
    EXPECT_EQ(info.offset, database.offset) << c.label;
    EXPECT_EQ(info.abbrev, database.abbrev) << c.label;
  }

  // The directory is what is read, and each file only once.
  write(header + "\nXST-3\n");
  ZoneFileRules rules(directory);
  EXPECT_EQ(zone_info(london, july, rules).abbrev, "XST");
  write(header + "\nYST-4\n");
  EXPECT_EQ(zone_info(london, july, rules).abbrev, "XST");
  std::filesystem::remove_all(directory);
}

// Evaluations run on any thread: the first readers of a zone race to read its file.
TEST(ZoneFileRules, SharedBetweenThreads) {
  ZoneFileRules rules("/usr/share/zoneinfo");
  const Zone london = date::locate_zone("Europe/London");
  // The vector has its full size before any thread starts, so its elements never move and each
  // thread writes only its own.
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (auto& name : names) {
    // The captured reference is bound to the vector element, not to a copy in the loop, so it
    // stays valid after the iteration ends. Zone and rules are shared by all the threads.
    threads.emplace_back(
        [&] { name = zone_info(london, sys_seconds{utc(2040y / 7 / 1)}, rules).abbrev; });
  }
  // Joining comes before the names are read; otherwise the checks would race with the writers.
  for (auto& thread : threads) thread.join();
  for (const auto& name : names) EXPECT_EQ(name, "BST");
}

}  // namespace
}  // namespace kelvo::calculator::timezone
