// The crash reporter's files as plain functions: the crash file that only the
// first panic writes and that the next start reads once, the log tail cut at
// a character, the consent setting, and the report the account service gets.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crash_reports.h"
#include "feedback_report.h"
#include "kelvo/base/json.h"
#include "kelvo/base/panic.h"
#include "temp_directory.h"

namespace kelvo::feedback {
namespace {

using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// Each test starts with the run's claim free, as a new process does.
class CrashFile : public ::testing::Test {
 protected:
  void SetUp() override { kelvo::clear_crash_claim(); }
  void TearDown() override { kelvo::clear_crash_claim(); }
  TempDir dir_;
};

TEST_F(CrashFile, OnlyTheFirstPanicOfARunIsWrittenAndTheNextStartReadsItOnce) {
  EXPECT_TRUE(write_crash_report(dir_.path(), "first \"quoted\"", "frame 1\nframe 2"));
  EXPECT_FALSE(write_crash_report(dir_.path(), "second", "x"));
  EXPECT_EQ(read_file(dir_ / kCrashFile),
            R"({"backtrace":"frame 1\nframe 2","panic":"first \"quoted\""})");

  auto crash = read_and_clear_crash(dir_.path());
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->first, "first \"quoted\"");
  EXPECT_EQ(crash->second, "frame 1\nframe 2");
  EXPECT_FALSE(std::filesystem::exists(dir_ / kCrashFile));
  EXPECT_FALSE(read_and_clear_crash(dir_.path()));
  // Reading cleared the claim: this run's own first panic is kept again.
  EXPECT_TRUE(write_crash_report(dir_.path(), "third", "y"));
}

TEST_F(CrashFile, AnOlderFileIsNeverOverwrittenAndKeepsTheClaim) {
  write_file(dir_ / kCrashFile, R"({"backtrace":"old","panic":"old"})");
  EXPECT_FALSE(write_crash_report(dir_.path(), "new", "new"));
  EXPECT_FALSE(kelvo::claim_crash_file());
  EXPECT_EQ(read_file(dir_ / kCrashFile), R"({"backtrace":"old","panic":"old"})");
}

TEST_F(CrashFile, BadFilesAreRemovedAndReadAsTheirStringMembersOrNone) {
  struct Case {
    std::string text;
    bool crash;
    std::string panic;
    std::string backtrace;
  };
  const std::vector<Case> cases = {
      {"not json", false, "", ""},
      {R"({"panic":5})", true, "", ""},
      {R"(["a","b"])", true, "", ""},
      {R"({"panic":"p","backtrace":"b","extra":1})", true, "p", "b"},
      {std::string(2u << 20, ' '), false, "", ""},  // larger than any crash file we write
  };
  for (const auto& c : cases) {
    write_file(dir_ / kCrashFile, c.text);
    auto crash = read_and_clear_crash(dir_.path());
    EXPECT_EQ(crash.has_value(), c.crash) << c.text.substr(0, 40);
    if (crash) {
      EXPECT_EQ(crash->first, c.panic);
      EXPECT_EQ(crash->second, c.backtrace);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / kCrashFile)) << c.text.substr(0, 40);
  }
}

TEST(LogTail, CutsToTheWindowAndForwardToACharacter) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"abc", 3, "abc"},
      {"abcd", 3, "bcd"},
      {"a\xC3\xA9z", 2, "z"},          // the cut falls inside "é"
      {"a\xC3\xA9z", 3, "\xC3\xA9z"},  // it falls before it
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_log_tail(c.text, c.max), c.tail) << c.text;
}

TEST(LogTail, ReadsTheLastBytesOfTheFileWithBadBytesReplaced) {
  TempDir dir;
  const auto log = dir / "kelvo.log";
  const std::string body(kLogTailBytes - 1, 'x');

  write_file(log, "a" + body);  // exactly the window: whole
  EXPECT_EQ(read_log_tail(log, kLogTailBytes), "a" + body);
  write_file(log, "ab" + body);  // one byte over: the first goes
  EXPECT_EQ(read_log_tail(log, kLogTailBytes), "b" + body);
  write_file(log, "\xC3\xA9" + body);  // the window starts inside "é": at the next character
  EXPECT_EQ(read_log_tail(log, kLogTailBytes), body);
  write_file(log, "ok \xFF end");
  EXPECT_EQ(read_log_tail(log, kLogTailBytes), "ok \xEF\xBF\xBD end");

  EXPECT_EQ(read_log_tail(dir / "missing.log", kLogTailBytes), "");
  EXPECT_EQ(read_log_tail({}, kLogTailBytes), "");
  EXPECT_EQ(read_log_tail(dir.path(), kLogTailBytes), "");  // a directory
  const auto fifo = dir / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_log_tail(fifo, kLogTailBytes), "");  // returns: never waits for a writer
}

TEST(CrashReportMode, OnlyTheExactLowerCaseNamesConsent) {
  const std::vector<std::pair<std::string, CrashReportMode>> cases = {
      {R"({"privacy":{"crashReportMode":"auto"}})", CrashReportMode::Auto},
      {R"({"privacy":{"crashReportMode":"ask"}})", CrashReportMode::Ask},
      {R"({"privacy":{"crashReportMode":"Ask"}})", CrashReportMode::Off},
      {R"({"privacy":{"crashReportMode":"off"}})", CrashReportMode::Off},
      {R"({"privacy":{"crashReportMode":true}})", CrashReportMode::Off},
      {R"({"privacy":"auto"})", CrashReportMode::Off},
      {R"({})", CrashReportMode::Off},
      {R"({"privacy":)", CrashReportMode::Off},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_crash_report_mode(text), mode) << text;
  EXPECT_EQ(to_string(action_for(CrashReportMode::Off)), "Ignore");
  EXPECT_EQ(to_string(action_for(CrashReportMode::Ask)), "Prompt");
  EXPECT_EQ(to_string(action_for(CrashReportMode::Auto)), "SendSilently");
}

TEST(FeedbackReport, InputAsObjectOrFourElementArrayGivesTheOrderedReport) {
  const auto from_object = *read_feedback_input(
      kelvo::Json::parse(R"({"type":"feedback","category":"bug","message":"x","foo":1})"));
  const auto from_array =
      *read_feedback_input(kelvo::Json::parse(R"(["feedback","bug","x",null])"));
  for (const auto& input : {from_object, from_array}) {
    const auto report = build_report(input, std::nullopt);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "category", "message", "email", "payload",
                                              "app_version", "platform"}));
    EXPECT_EQ(report["type"], "feedback");
    EXPECT_EQ(report["category"], "bug");
    EXPECT_EQ(report["message"], "x");
    EXPECT_TRUE(report["email"].is_null());
    EXPECT_TRUE(report["payload"].is_null());
    EXPECT_FALSE(report.contains("foo"));
    EXPECT_EQ(report["platform"].get<std::string>().rfind("linux-", 0), 0u);
  }
  const auto crash = build_report({"crash", {}, {}, "a@b"}, CrashPayload{"p", "b", "t"});
  EXPECT_EQ(report_body(crash["payload"]), R"({"panic":"p","backtrace":"b","log_tail":"t"})");
  EXPECT_EQ(crash["email"], "a@b");

  for (const auto* bad : {R"({"category":"bug"})", R"({"type":1})", R"({"type":"f","email":2})",
                          R"(["feedback","bug","x"])", R"("feedback")"}) {
    EXPECT_FALSE(read_feedback_input(kelvo::Json::parse(bad))) << bad;
  }
}

TEST(PanicReport, MembersComeInSortedKeyOrder) {
  EXPECT_EQ(panic_report("panicked at a.cpp:3: boom", "a.cpp:3").dump(),
            R"({"context":{"location":"a.cpp:3"},"developerDetail":"panicked at a.cpp:3: boom",)"
            R"("kind":"panic","retryable":false,"severity":"fatal","source":"rust"})");
}

}  // namespace
}  // namespace kelvo::feedback
