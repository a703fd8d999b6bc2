// Letter patterns into strftime, and our formatter against GNU date.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "child_process.h"
#include "kelvo/templating/date_format.h"

namespace kelvo::templating {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(ConvertDateFormat, TokensQuotesAndConversions) {
  const std::pair<std::string, std::string> cases[] = {
      {"YYYY-MM-DD", "%Y-%m-%d"},
      {"HH:mm", "%H:%M"},
      {"YYYY-MM-DD HH:mm", "%Y-%m-%d %H:%M"},
      {"EEE", "%a"},
      {"dd.MM.yyyy", "%d.%m.%Y"},
      {"h:mm a", "%-I:%M %p"},
      {"MMMM d 'at' h:mm a", "%B %-d at %-I:%M %p"},
      // Letters of plain words are tokens unless quoted.
      {"Today", "To%-d%py"},
      {"'Today'", "Today"},
      {"''", ""},
      {"'it''s'", "its"},
      {"h 'o", "%-I 'o"},
      // The longer token of a family wins, and what is left over is read again.
      {"yyy", "%yy"},
      {"MMMMM", "%B%-m"},
      {"SSSS", "%3fS"},
      {"ZZZ", "%z%z"},
      {"zzzz", "%Z%Z"},
      {"EE", "EE"},
      {"y Y E S SS", "y Y E S SS"},
      // Conversions written directly stay; "%-" is not one, so its "d" is a token.
      {"%Y/%m/%d", "%Y/%m/%d"},
      {"%%", "%%"},
      {"%-d", "%-%-d"},
      {"", ""},
      {"grüße D", "grüße %-d"},
  };
  for (const auto& [pattern, expected] : cases)
    EXPECT_EQ(convert_date_format(pattern), expected) << pattern;
}

TEST(ConvertDateFormat, InvalidUtf8IsCopiedUnchanged) {
  const std::string bad = "YYYY \xff";
  EXPECT_EQ(convert_date_format(bad), bad);  // no token is found in text that is not UTF-8
}

TEST(FormatDateTime, DocumentedExtensionsAndUnknownConversions) {
  // 14:05:09.045 on Friday 7 March 2025, five and a half hours east of UTC.
  const auto instant = system_clock::time_point(milliseconds(1741336509045));
  const auto when = date_time_at_offset(instant, 5 * 3600 + 1800);
  const std::pair<std::string, std::string> cases[] = {
      {"%-m/%-d/%Y", "3/7/2025"},
      {"%-I:%M:%S %p", "2:05:09 PM"},
      {"%3f", "045"},
      {"%z %Z", "+0530 +05:30"},
      {"%Q", "%Q"},
      {"%-%-d", "%-%-d"},
      {"100%", "100%"},
      {"%", "%"},
      {"%-", "%-"},
      {"%%d", "%d"},
  };
  for (const auto& [pattern, expected] : cases)
    EXPECT_EQ(format_date_time(pattern, when), expected) << pattern;
  EXPECT_EQ(format_date_time("%z", date_time_at_offset(instant, -(3 * 3600 + 1800))), "-0330");
}

// Each conversion against `date` in the same zone, in the C locale. Our "%Z"
// is GNU's "%:z" and our "%3f" its "%3N".
TEST(FormatDateTime, MatchesGnuDateForEveryConversion) {
  const std::pair<std::string, std::string> conversions[] = {
      {"%a", "%a"},   {"%A", "%A"},   {"%b", "%b"},   {"%h", "%h"},   {"%B", "%B"},
      {"%C", "%C"},   {"%d", "%d"},   {"%e", "%e"},   {"%H", "%H"},   {"%I", "%I"},
      {"%j", "%j"},   {"%k", "%k"},   {"%l", "%l"},   {"%m", "%m"},   {"%M", "%M"},
      {"%S", "%S"},   {"%s", "%s"},   {"%u", "%u"},   {"%w", "%w"},   {"%y", "%y"},
      {"%Y", "%Y"},   {"%U", "%U"},   {"%W", "%W"},   {"%V", "%V"},   {"%G", "%G"},
      {"%g", "%g"},   {"%p", "%p"},   {"%z", "%z"},   {"%Z", "%:z"},  {"%3f", "%3N"},
      {"%D", "%D"},   {"%F", "%F"},   {"%T", "%T"},   {"%R", "%R"},   {"%r", "%r"},
      {"%c", "%c"},   {"%x", "%x"},   {"%X", "%X"},   {"%%", "%%"},   {"%-d", "%-d"},
      {"%-m", "%-m"}, {"%-H", "%-H"}, {"%-I", "%-I"}, {"%-M", "%-M"}, {"%-S", "%-S"},
      {"%-e", "%-e"}, {"%-j", "%-j"}, {"%-y", "%-y"},
  };
  const std::int64_t instants_ms[] = {
      1741356309123,  // Friday 7 March 2025, afternoon
      1735516800007,  // Monday 30 December 2024: ISO week 1 of 2025
      1609675200999,  // Sunday 3 January 2021: ISO week 53 of 2020
      1704067200000,  // midnight, 1 January 2024 UTC
      951782400500,   // 29 February 2000
  };
  const char* zones[] = {"UTC", "Asia/Kolkata", "America/New_York", "Pacific/Chatham"};
  std::string gnu_format = "+";
  for (const auto& row : conversions) gnu_format += row.second + "|";
  const char* saved = std::getenv("TZ");
  const std::string saved_zone = saved ? saved : "";
  for (const char* zone : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (auto ms : instants_ms) {
      std::string ours;
      const auto when = local_date_time(system_clock::time_point(milliseconds(ms)));
      for (const auto& row : conversions) ours += format_date_time(row.first, when) + "|";
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, "@%lld.%03lld", static_cast<long long>(ms / 1000),
                    static_cast<long long>(ms % 1000));
      auto gnu = storage::testing::run_child(
          {"env", std::string("TZ=") + zone, "LC_ALL=C", "date", "-d", stamp, gnu_format});
      ASSERT_EQ(gnu.exit_code, 0);
      EXPECT_EQ(ours + "\n", gnu.out) << zone << " " << stamp;
    }
  }
  if (saved)
    ::setenv("TZ", saved_zone.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace kelvo::templating
