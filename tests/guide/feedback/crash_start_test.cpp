// The start after a run: the marker and the crash file that run left, the
// user's consent in "settings.dat", and what reaches the account service
// (the fake one on 127.0.0.1): the report's members in order, no
// Authorization without a session, secrets out of the panic and the log.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "crash_reports.h"
#include "fake_account_service.h"
#include "kelvo/base/json.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::feedback {
namespace {

using kelvo::testing::FakeAccountService;
using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::TestApp;
using kelvo::testing::TestAppOptions;
using kelvo::testing::write_file;

constexpr const char* kSecret = "AKIAIOSFODNN7EXAMPLE";

class CrashStart : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return root_.path() / "data" / "org.kelvo"; }

  // What a crashed run leaves: its marker, its crash file and its log.
  void previous_run_crashed(const std::string& mode) {
    write_file(data() / kRunMarkerFile, "1");
    write_file(data() / kCrashFile,
               std::string(R"({"backtrace":"frame","panic":"boom )") + kSecret + R"("})");
    write_file(data() / "logs" / kLogFile, std::string("line with ") + kSecret + "\n");
    if (!mode.empty())
      write_file(data() / "settings.dat",
                 R"({"settings":{"privacy":{"crashReportMode":")" + mode + R"("}}})");
  }

  std::unique_ptr<TestApp> start() {
    TestAppOptions options;
    options.root = root_.path();
    options.variables["KELVO_API_BASE"] = fake_.url();
    return std::make_unique<TestApp>(std::move(options));
  }

  // The application's own log file, which start-up writes as it goes.
  bool logged(const std::string& line) const {
    return read_file(data() / "logs" / kLogFile).find(line) != std::string::npos;
  }

  kelvo::Json reports() const { return fake_.control("GET", "/_control/feedback"); }

  kelvo::Json wait_for_reports(std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    kelvo::Json got = reports();
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the fake has no push
      got = reports();
    }
    return got;
  }

  TempDir root_;
  TempDir service_dir_;
  FakeAccountService fake_{service_dir_ / "service.sqlite"};
};

TEST_F(CrashStart, AskKeepsTheRedactedCrashUntilItIsSentAndThenSendsItOnce) {
  previous_run_crashed("ask");
  auto app = start();
  EXPECT_FALSE(std::filesystem::exists(data() / kCrashFile));
  EXPECT_TRUE(logged("crash-report: previous run crashed; mode=Ask action=Prompt"));
  const kelvo::Json pending = app->ok("get_pending_crash");
  EXPECT_EQ(app->ok("get_pending_crash"), pending);
  ASSERT_TRUE(pending.is_object()) << pending.dump();
  EXPECT_EQ(pending["backtrace"], "frame");
  EXPECT_EQ(pending["panic"].get<std::string>().find(kSecret), std::string::npos);
  EXPECT_NE(pending["log_tail"].get<std::string>().find("line with "), std::string::npos);
  EXPECT_EQ(pending["log_tail"].get<std::string>().find(kSecret), std::string::npos);
  EXPECT_TRUE(reports().empty());

  EXPECT_TRUE(app->ok("send_pending_crash", {{"email", ""}}).is_null());
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0]["bearer"].get<bool>());
  const auto body = sent[0]["body"].get<std::string>();
  EXPECT_EQ(
      body.rfind(
          R"({"type":"crash","category":null,"message":null,"email":null,"payload":{"panic":)", 0),
      0u)
      << body;
  EXPECT_NE(body.find(R"(,"app_version":")"), std::string::npos);
  EXPECT_TRUE(app->ok("get_pending_crash").is_null());
  // Nothing pending: nothing is sent.
  EXPECT_TRUE(app->ok("send_pending_crash", {{"email", "a@b"}}).is_null());
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(CrashStart, AFailedSendLosesThePendingCrash) {
  previous_run_crashed("ask");
  auto app = start();
  fake_.fault(R"({"path":"/api/feedback","status":404})");
  const auto error = app->refused("send_pending_crash", {{"email", "a@b"}});
  EXPECT_EQ(error["developerDetail"], "feedback submit failed: 404 Not Found");
  EXPECT_TRUE(app->ok("get_pending_crash").is_null());
}

TEST_F(CrashStart, AutoSendsTheReportUnaskedAndOffIgnoresIt) {
  previous_run_crashed("auto");
  {
    auto app = start();
    const auto sent = wait_for_reports(1);
    ASSERT_EQ(sent.size(), 1u);
    const auto body = kelvo::Json::parse(sent[0]["body"].get<std::string>());
    EXPECT_EQ(body["type"], "crash");
    EXPECT_EQ(body["payload"]["log_tail"].get<std::string>().find(kSecret), std::string::npos);
    EXPECT_TRUE(app->ok("get_pending_crash").is_null());
  }
  previous_run_crashed("Ask");  // not a mode: Off
  auto app = start();
  EXPECT_TRUE(logged("crash-report: consent is Off — ignoring crash"));
  EXPECT_TRUE(app->ok("get_pending_crash").is_null());
  EXPECT_FALSE(std::filesystem::exists(data() / kCrashFile));
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(CrashStart, AMarkerWithoutCrashFileIsAForcedQuitAndNoMarkerClearsAStaleCrashFile) {
  write_file(data() / kRunMarkerFile, "1");
  { auto app = start(); }
  EXPECT_TRUE(logged(
      "crash-report: run marker present but no last_crash.json (force-quit/kill rather than a "
      "panic) — nothing to report"));

  std::filesystem::remove(data() / kRunMarkerFile);
  write_file(data() / kCrashFile, R"({"backtrace":"b","panic":"p"})");
  auto app = start();
  EXPECT_FALSE(std::filesystem::exists(data() / kCrashFile));
  EXPECT_EQ(read_file(data() / kRunMarkerFile), "1");
  EXPECT_TRUE(app->ok("get_pending_crash").is_null());
}

TEST_F(CrashStart, SubmitFeedbackSendsTheReportAndMapsTheStatus) {
  auto app = start();
  EXPECT_TRUE(app->ok("submit_feedback",
                      {{"input",
                        {{"type", "feedback"}, {"category", "bug"}, {"message", "x"}, {"foo", 1}}}})
                  .is_null());
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0]["bearer"].get<bool>());
  const auto body = sent[0]["body"].get<std::string>();
  EXPECT_EQ(
      body.rfind(
          R"({"type":"feedback","category":"bug","message":"x","email":null,"payload":null,"app_version":)",
          0),
      0u)
      << body;
  EXPECT_TRUE(
      app->ok("submit_feedback", {{"input", {"feedback", nullptr, "y", nullptr}}}).is_null());

  fake_.fault(R"({"path":"/api/feedback","status":201})");
  EXPECT_TRUE(app->ok("submit_feedback", {{"input", {{"type", "feedback"}}}}).is_null());
  fake_.fault(R"({"path":"/api/feedback","status":404})");
  EXPECT_EQ(app->refused("submit_feedback", {{"input", {{"type", "feedback"}}}})["kind"],
            "unknown");
  EXPECT_EQ(reports().size(), 2u);
  app->refused("submit_feedback", {{"input", {{"category", "bug"}}}});
  EXPECT_EQ(reports().size(), 2u);

  fake_.kill();  // a closed port
  EXPECT_EQ(app->refused("submit_feedback", {{"input", {{"type", "feedback"}}}})["kind"],
            "network_failure");
}

}  // namespace
}  // namespace kelvo::feedback
