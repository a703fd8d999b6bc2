/*
 * Checks date and clock-time questions against a clock fixed at noon on Monday 14 December 2026,
 * unless a case needs another instant. Tables of queries run through evaluate_query, which turns
 * that instant into the local date of the context's zone before the evaluator sees it. Texts that
 * must be declined go straight to evaluate_date, because in the full chain the engine could answer
 * them. The last group compares the answers with those of the system's date command, and is
 * skipped where that is missing.
 */
#include "dates.h"

#include "evaluator_cases.h"

namespace kelvo::calculator {
namespace {

using namespace std::chrono_literals;
using std::chrono::December;
using testing::answer;
using testing::context_at;
using testing::utc;

// For answers that are a date or a count of days; clock() below is for times of day, which carry
// another kind.
CalcResult on(std::string value, std::string detail) {
  return answer(value, detail, CalcKind::Date);
}
CalcResult clock(std::string value, std::string detail) {
  return answer(value, detail, CalcKind::Time);
}

// Monday 14 December 2026, noon.
EvalContext monday() { return context_at(utc(2026y / December / 14, 12h)); }

// The same weekday is read differently by each form. On this Monday "monday" is a week away, "mon
// in 0 weeks" is today and "days since monday" is 0. "friday in 2 weeks" takes the coming Friday,
// 18 December, and adds 14 days. A bare number means hours after a time and days after a date.
// Times wrap around midnight: 100000000000000 minutes leave 640 after whole days, so 9am becomes
// 7:40 PM. A day the target month lacks is cut to its last one, as in 31 January + 1 month.
TEST(Dates, AnswerEachForm) {
  testing::expect_cases(
      {
          {"days until christmas", on("11 days", "Fri, 25 Dec 2026")},
          {"How many days until Dec 25th", on("11 days", "Fri, 25 Dec 2026")},
          {"days til 25 dec", on("11 days", "Fri, 25 Dec 2026")},
          {"days until dec 25 2025", on("-354 days", "Thu, 25 Dec 2025")},
          {"days until the 25th dec", on("11 days", "Fri, 25 Dec 2026")},
          {"days until sept 5", on("265 days", "Sun, 5 Sep 2027")},
          {"days since halloween", on("44 days", "since Sat, 31 Oct 2026")},
          {"days since friday", on("3 days", "since Fri, 11 Dec 2026")},
          {"days since monday", on("0 days", "since Mon, 14 Dec 2026")},
          {"days since yesterday", on("1 day", "since Sun, 13 Dec 2026")},
          {"days between dec 25 and new year",
           on("7 days", "Fri, 25 Dec 2026 \u2192 Fri, 1 Jan 2027")},
          {"weeks until christmas", on("1.6 weeks", "Fri, 25 Dec 2026")},
          {"weeks until 2026-12-28", on("2 weeks", "Mon, 28 Dec 2026")},
          {"weeks until 2026-12-21", on("1 week", "Mon, 21 Dec 2026")},
          {"weeks until 2026-12-11", on("-0.4 weeks", "Fri, 11 Dec 2026")},
          {"friday in 2 weeks", on("Fri, 1 Jan 2027", "in 18 days")},
          {"mon in 0 weeks", on("Mon, 14 Dec 2026", "today")},
          {"in 3 days", on("Thu, 17 Dec 2026", "in 3 days")},
          {"1 day from now", on("Tue, 15 Dec 2026", "tomorrow")},
          {"2 weeks from today", on("Mon, 28 Dec 2026", "in 14 days")},
          {"3 weeks ago", on("Mon, 23 Nov 2026", "3 weeks ago")},
          {"1 day ago", on("Sun, 13 Dec 2026", "1 day ago")},
          {"2 Months ago", on("Wed, 14 Oct 2026", "2 months ago")},
          {"working hours in 2026", on("2,088 h", "261 workdays \u00D7 8 h in 2026")},
          {"workdays in 2026", on("261 workdays", "Mon\u2013Fri days in 2026")},
          {"work days in 2028", on("260 workdays", "Mon\u2013Fri days in 2028")},
          {"next friday", on("Fri, 18 Dec 2026", "in 4 days")},
          {"this friday", on("Fri, 18 Dec 2026", "in 4 days")},
          {"monday", on("Mon, 21 Dec 2026", "in 7 days")},
          {"tuesday", on("Tue, 15 Dec 2026", "tomorrow")},
          {"5pm + 3h", clock("8:00 PM", "5pm + 3 h")},
          {"11:30pm + 45 min", clock("12:15 AM", "11:30pm + 45 min")},
          {"12am - 1", clock("11:00 PM", "12am - 1 h")},
          {"17:30 - 45 min", clock("4:45 PM", "17:30 - 45 min")},
          {"9am + 100000000000000 minutes", clock("7:40 PM", "9am + 100000000000000 min")},
          {"christmas + 1 week", on("Fri, 1 Jan 2027", "Fri, 25 Dec 2026 + 1 week")},
          {"today + 2", on("Wed, 16 Dec 2026", "Mon, 14 Dec 2026 + 2 days")},
          {"2027-01-31 + 1 month", on("Sun, 28 Feb 2027", "Sun, 31 Jan 2027 + 1 month")},
          {"2028-02-29 + 1 year", on("Wed, 28 Feb 2029", "Tue, 29 Feb 2028 + 1 year")},
          {"tomorrow - 3 days", on("Sat, 12 Dec 2026", "Tue, 15 Dec 2026 - 3 days")},
      },
      monday());
}

TEST(Dates, RollingAroundTheYear) {
  // Late on the day itself the count is still 0: whole dates are compared, not instants.
  testing::expect_cases({{"days until christmas", on("0 days", "Fri, 25 Dec 2026")}},
                        context_at(utc(2026y / December / 25, 23h)));
  // One day later "until" moves on to the next year, 364 days away, while "since" finds the day
  // just past.
  testing::expect_cases({{"days until christmas", on("364 days", "Sat, 25 Dec 2027")},
                         {"days since christmas", on("1 day", "since Fri, 25 Dec 2026")}},
                        context_at(utc(2026y / December / 26)));
  // February 2027 has no 31st, so the month ends early and the distance is 28 days.
  testing::expect_cases({{"in 1 month", on("Sun, 28 Feb 2027", "in 28 days")}},
                        context_at(utc(2027y / std::chrono::January / 31)));
  // Today is the date where the machine is, not in UTC.
  testing::expect_cases({{"days until new year", on("0 days", "Fri, 1 Jan 2027")},
                         {"today + 0", on("Fri, 1 Jan 2027", "Fri, 1 Jan 2027 + 0 days")}},
                        context_at(utc(2026y / December / 31, 20h), "Asia/Tokyo"));
  // The next leap day lies beyond the next year.
  testing::expect_cases({{"days until feb 29", on("442 days", "Tue, 29 Feb 2028")}}, monday());
}

// Texts the evaluator writes itself say "1 day", not "1 days".
TEST(Dates, SingularForOne) {
  // The sign does not matter: -1 takes the singular as well. A count of 0 takes the plural or, for
  // a target date, becomes "today".
  testing::expect_cases(
      {
          {"days until tomorrow", on("1 day", "Tue, 15 Dec 2026")},
          {"days until yesterday", on("-1 day", "Sun, 13 Dec 2026")},
          {"days between today and tomorrow",
           on("1 day", "Mon, 14 Dec 2026 \u2192 Tue, 15 Dec 2026")},
          {"weeks until 2026-12-21", on("1 week", "Mon, 21 Dec 2026")},
          {"today + 1", on("Tue, 15 Dec 2026", "Mon, 14 Dec 2026 + 1 day")},
          {"today - 1", on("Sun, 13 Dec 2026", "Mon, 14 Dec 2026 - 1 day")},
          {"sunday in 0 weeks", on("Sun, 20 Dec 2026", "in 6 days")},
          {"mon in 0 weeks", on("Mon, 14 Dec 2026", "today")},
      },
      monday());
  // The answer comes first and today second; swapped, the same pair would lie in the future.
  EXPECT_EQ(dates::date_result(dates::Day{date::year{2026} / 12 / 13},
                               dates::Day{date::year{2026} / 12 / 14}),
            on("Sun, 13 Dec 2026", "1 day ago"));
}

// Two dates of the calendar without a year are read within one year: the
// second follows the first instead of being rolled from today.
TEST(Dates, DaysBetweenTwoYearlyDatesStayWithinOneYear) {
  // From 14 December 2026 the next 1 January is in 2027, and 31 December taken alone would be 17
  // days away in 2026. Following the first date it becomes 31 December 2027, which gives 364 days.
  // The count has no sign: 1 January 2027 and 2026-12-31 are 1 day apart, and the detail keeps the
  // order of the question.
  testing::expect_cases(
      {
          {"days between jan 1 and dec 31",
           on("364 days", "Fri, 1 Jan 2027 \u2192 Fri, 31 Dec 2027")},
          {"days between christmas and new year",
           on("7 days", "Fri, 25 Dec 2026 \u2192 Fri, 1 Jan 2027")},
          {"days between jan 1 and jan 1", on("0 days", "Fri, 1 Jan 2027 \u2192 Fri, 1 Jan 2027")},
          // A date with a year, or a relative one, is read as it stands.
          {"days between 2026-01-01 and dec 31",
           on("364 days", "Thu, 1 Jan 2026 \u2192 Thu, 31 Dec 2026")},
          {"days between jan 1 and 2026-12-31",
           on("1 day", "Fri, 1 Jan 2027 \u2192 Thu, 31 Dec 2026")},
          {"days between jan 1 and friday",
           on("14 days", "Fri, 1 Jan 2027 \u2192 Fri, 18 Dec 2026")},
      },
      monday());
}

TEST(Dates, FormsThatCannotBeComputedGiveNoDateAnswer) {
  const auto today = monday().local_now;
  // The texts fail for different reasons: plain arithmetic such as "12 - 3", impossible times such
  // as 24:00 or 13pm, days a month does not have, and counts too large to compute. "ma 5" could be
  // March or May. Eight thousand years from 2026 would be 10026, beyond four digits, and five
  // thousand years ago lies before year 0.
  for (const char* q : {"12 - 3",
                        "5 + 3",
                        "13pm + 1",
                        "9:75 + 1",
                        "24:00 + 1",
                        "yesterday",
                        "days until someday",
                        "in 99999999999 days",
                        "in 99999999999999999999 days",
                        "in 8000 years",
                        "5000 years ago",
                        "days until 2026-02-31",
                        "days until feb 30",
                        "days until feb 31 2027",
                        "days until 99999-01-01",
                        "days until 2026-13-01",
                        "days until ma 5",
                        "days until januaryx 5",
                        "days until dec 25 99999999999",
                        "days until x5th dec",
                        "friday in 99999999999999999 weeks",
                        "workdays in 99999",
                        "today + 99999999999 weeks",
                        "today - 999999999999999999 months",
                        "christmas + 9999999999 years"}) {
    // Called directly because evaluate_query would still find an answer for some of these, such as
    // 9 for "12 - 3".
    EXPECT_EQ(dates::evaluate_date(q, today), std::nullopt) << q;
  }
}

// Both ends of the range, years 0 and 9999, are accepted. Year 0 is a leap year that starts on a
// Saturday, so its two days beyond 52 weeks fall on a weekend and 260 workdays remain. Year 9999
// starts on a Friday and has one day over, also a Friday, which makes 261. The year is printed as
// a number, so 0000 appears as 0.
TEST(Dates, CalendarLimits) {
  testing::expect_cases(
      {
          {"workdays in 0000", on("260 workdays", "Mon\u2013Fri days in 0")},
          {"workdays in 9999", on("261 workdays", "Mon\u2013Fri days in 9999")},
          {"in 7000 years", on("Thu, 14 Dec 9026", "in 2556697 days")},
          {"days until 9999-12-31", on("2912095 days", "Fri, 31 Dec 9999")},
      },
      monday());
}

// GNU date computes the same calendar independently.
class DatesAgainstGnuDate : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. A skip here also keeps the test body from running, so a
  // missing tool is not reported as a failure.
  void SetUp() override {
    if (!testing::have_tool("date")) GTEST_SKIP() << "GNU date is not installed";
  }
  // The expression and the format are placed between single quotes for the shell, so neither may
  // contain one. UTC keeps the machine's zone out of the result.
  static std::string gnu(const std::string& expression, const std::string& format) {
    return testing::run("TZ=UTC date -d '" + expression + "' +'" + format + "'");
  }
  // %s prints seconds since 1970, here at midnight UTC. UTC has no daylight saving time, so the
  // difference is a whole multiple of 86400 and the division loses nothing; it is negative when
  // the second date is earlier. If the command prints nothing, stoll throws and the test fails.
  static std::int64_t gnu_days(const std::string& from, const std::string& to) {
    return (std::stoll(gnu(to, "%s")) - std::stoll(gnu(from, "%s"))) / 86400;
  }
};

TEST_F(DatesAgainstGnuDate, DatesFromToday) {
  // The expressions spell out the base date, since a relative one would start from the machine's
  // own today; it has to match monday(). The month cases start on the 14th, a day that exists in
  // each month. From the 31st the two sides would disagree, because GNU date runs over into the
  // following month where the evaluator stops at the last day.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"in 45 days", "2026-12-14 +45 days"},         {"in 7 weeks", "2026-12-14 +7 weeks"},
      {"in 14 months", "2026-12-14 +14 months"},     {"in 30 years", "2026-12-14 +30 years"},
      {"100 days ago", "2026-12-14 -100 days"},      {"6 months ago", "2026-12-14 -6 months"},
      {"1000 weeks ago", "2026-12-14 -1000 weeks"},  {"christmas + 10 days", "2026-12-25 +10 days"},
      {"2024-02-28 + 2 days", "2024-02-28 +2 days"}, {"in 2500 days", "2026-12-14 +2500 days"},
  };
  const auto ctx = monday();
  for (const auto& [query, expression] : cases) {
    const auto result = evaluate_query(query, ctx);
    // ASSERT ends the test here, as the lines below read through the optional.
    ASSERT_TRUE(result) << query;
    // %-d prints the day without padding, as the evaluator does.
    EXPECT_EQ(result->value, gnu(expression, "%a, %-d %b %Y")) << query;
  }
}

TEST_F(DatesAgainstGnuDate, DayCounts) {
  // The second column is the date the query should resolve to, worked out from 14 December 2026:
  // the next 29 February is in 2028, and Valentine's Day has already passed in 2026. Dates before
  // today give negative counts.
  const std::vector<std::pair<std::string, std::string>> until = {
      {"days until 2030-06-01", "2030-06-01"}, {"days until 2000-01-01", "2000-01-01"},
      {"days until 1970-01-01", "1970-01-01"}, {"days until feb 29", "2028-02-29"},
      {"days until valentines", "2027-02-14"}, {"days until new year's eve", "2026-12-31"},
  };
  const auto ctx = monday();
  for (const auto& [query, target] : until) {
    const auto result = evaluate_query(query, ctx);
    ASSERT_TRUE(result) << query;
    const auto n = gnu_days("2026-12-14", target);
    // The count is compared without digit grouping, which is how the evaluator writes days, unlike
    // the 2,088 of working hours.
    EXPECT_EQ(result->value, std::to_string(n) + (n == 1 || n == -1 ? " day" : " days")) << query;
    EXPECT_EQ(result->detail, gnu(target, "%a, %-d %b %Y")) << query;
  }
}

TEST_F(DatesAgainstGnuDate, WorkdaysOfAYear) {
  const auto ctx = monday();
  // Covers leap years and common years, including both sides of the century rule: 1900 and 2100
  // have no 29 February, 2000 and 2400 do.
  for (int year : {1900, 1999, 2000, 2023, 2024, 2026, 2027, 2100, 2400}) {
    const std::string y = std::to_string(year);
    // One GNU date run reads every day of the year and prints its ISO weekday.
    const std::string weekdays =
        testing::run("for i in $(seq 0 365); do echo \"" + y +
                     "-01-01 +$i days\"; done | TZ=UTC date -f - +'%Y %u'");
    int count = 0;
    std::istringstream lines(weekdays);
    for (std::string line; std::getline(lines, line);) {
      // The 366 offsets of the command reach 1 January of the next year when the year is a common
      // one, so lines of another year are left out. %u ends the line with 1 for Monday to 7 for
      // Sunday, hence up to '5' is a workday. With no output at all the count stays 0 and the
      // comparison fails.
      if (line.rfind(y + " ", 0) == 0 && line.back() <= '5') ++count;
    }
    const auto result = evaluate_query("workdays in " + y, ctx);
    ASSERT_TRUE(result) << year;
    EXPECT_EQ(result->value, std::to_string(count) + " workdays") << year;
  }
}

}  // namespace
}  // namespace kelvo::calculator
