// The daily report against a fake account service on 127.0.0.1.

#include "kelvo/usage/report.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "inline_executor.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "loopback_server.h"
#include "no_coroutines.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::usage {
namespace {

using json = kelvo::Json;
using testing::http_response;
using testing::LoopbackServer;
using testing::NoCoroutines;

// A status the service never sends: it closes the connection without an answer.
constexpr int kNoAnswer = 0;

// 2026-01-10 12:00 UTC; the tests run in UTC.
const Clock::Wall kNoon = Clock::Wall(std::chrono::seconds(1768046400));

// The constructor body runs once all members exist, but the members are built in declaration
// order, and some need earlier ones: variables_ asks server_ for its URL, stores_ takes the path
// of dir_, and env_ is put together from six others, so it stays last. dir_ comes first and so is
// destroyed last, after the database and the stores kept in it.
class ReportTest : public ::testing::Test {
 protected:
  ReportTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The tests post more than once on this single scripted 204, so it has to serve for repeated
    // requests; a test that wants another outcome replaces it before sending.
    server_.answer({http_response(204, "")});
    paths_.data_dir = dir_.path();
    // Makes 2026-01-10 today, so rows recorded under 2026-01-09 belong to the day before.
    clock_->set_wall(kNoon);
    usage_ = *UsageState::open((dir_ / "usage.db").string(), clock_);
    registry_.manage(usage_);
    registry_.manage(bus_);
    // The aliasing constructor with an empty owner gives a pointer to stores_ that owns nothing,
    // so the registry will not delete a member of the fixture.
    registry_.manage(std::shared_ptr<host::StorePlugin>(std::shared_ptr<void>(), &stores_));
    install_reporter(registry_, env_);
  }

  void set_share_mode(const std::string& mode) {
    auto store = *stores_.store(host::kSettingsStoreFile);
    store->set(host::kSettingsStoreKey, json{{"privacy", {{"usageShareMode", mode}}}});
  }
  // Builds a new reporter for each call, so that a second send_day cannot learn of the first from
  // state inside the reporter object.
  std::shared_ptr<UsageReporter> reporter() {
    return std::make_shared<UsageReporter>(usage_, server_.url(),
                                           *stores_.store(host::kSettingsStoreFile));
  }
  // Reads the file with the sqlite3 program instead of through usage_, which shows what was really
  // written; a row comes back as day|target|sent.
  std::string sent_marks() const {
    return testing::sqlite3_cli(dir_ / "usage.db",
                                "SELECT day, target, sent FROM usage_events ORDER BY 1, 2;");
  }
  void check() { check_unsent_usage_day(registry_, env_); }

  testing::TempDir dir_;
  host::AppPaths paths_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<UsageState> usage_;
  LoopbackServer server_;
  std::map<std::string, std::string> variables_{{"KELVO_API_BASE", server_.url()}};
  host::StorePlugin stores_{dir_.path()};
  host::ManagedState registry_;
  std::shared_ptr<host::EventBus> bus_ = std::make_shared<host::EventBus>();
  testing::InlineExecutor inline_;
  testing::QueuedExecutor queued_;
  NoCoroutines coroutines_;
  const host::InstallEnv env_{paths_, variables_, clock_, inline_, queued_, coroutines_};
};

TEST_F(ReportTest, TheBodyCarriesOnlyManifestCommandIds) {
  // Of these five ids just cmd_ext_open may appear in the report. The others would give away an
  // installed application, a script's name, or a portal or layout, and they are recorded here so
  // that their absence from the body means something.
  for (const char* id : {"cmd_ext_open", "app_Files_/usr/share/applications/files.desktop",
                         "cmd_scripts_dyn_my-secret-script", "cmd_portals_bank",
                         "cmd_window-management_layout_home"}) {
    ASSERT_TRUE(usage_->record_launch(id, "2026-01-09"));
  }
  // The second launch of the same id on the same day brings its count to the 2 expected in the
  // body.
  ASSERT_TRUE(usage_->record_launch("cmd_ext_open", "2026-01-09"));
  ASSERT_TRUE(usage_->record_active_day("2026-01-09"));
  const std::string anon = *usage_->anon_id();
  ASSERT_TRUE(reporter()->send_day("2026-01-09"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/api/usage");
  const std::string head = requests[0].raw.substr(0, requests[0].raw.find("\r\n\r\n"));
  EXPECT_NE(head.find("accept: application/json"), std::string::npos) << head;
  // Leaving out the first letter makes the search match the header name with a capital or a small
  // a.
  EXPECT_EQ(head.find("uthorization"), std::string::npos);
  // The whole text is compared, so the order of the keys and the lack of spaces are fixed too, and
  // an added field fails the test.
  EXPECT_EQ(requests[0].body, R"({"anon_id":")" + anon +
                                  R"(","period":"2026-01-09","app_version":"0.1.0","platform":")" +
                                  build_platform() +
                                  R"(","active":true,"launches":{"cmd_ext_open":2}})");
}

TEST_F(ReportTest, SentMarksFollowEachOutcome) {
  struct Case {
    int status;
    bool marked;
    const char* error_part;
  };
  // A null error_part means that the send should succeed. Any other outcome has to leave the row
  // unsent, so that the day can still be reported later.
  const Case cases[] = {
      {204, true, nullptr},
      {400, false, "usage db error: usage ping failed: 400 Bad Request"},
      {503, false, "usage db error: usage ping failed: 503 Service Unavailable"},
      {kNoAnswer, false, "usage db error: Network error: "},
  };
  int day = 1;
  for (const auto& c : cases) {
    // Gives each case a day of its own, 2026-01-01 to 2026-01-04, so a mark left by one case
    // cannot affect the next.
    const std::string key = "2026-01-0" + std::to_string(day++);
    ASSERT_TRUE(usage_->record_launch("cmd_a", key));
    server_.answer({c.status == kNoAnswer ? "" : http_response(c.status, "")});
    auto sent = reporter()->send_day(key);
    EXPECT_EQ(sent.has_value(), c.error_part == nullptr) << c.status;
    if (!sent) {
      // Position 0 makes this a prefix check; the text after "Network error: " is left open.
      EXPECT_EQ(sent.error().message().find(c.error_part), 0u) << sent.error().message();
    }
    EXPECT_EQ(testing::sqlite3_cli(dir_ / "usage.db",
                                   "SELECT sent FROM usage_events WHERE day='" + key + "';"),
              c.marked ? "1\n" : "0\n")
        << c.status;
  }
}

TEST_F(ReportTest, ADaySentAlreadyIsNotPostedAgainAndSendNowLeavesTodayUnsent) {
  ASSERT_TRUE(usage_->record_launch("cmd_a", "2026-01-09"));
  ASSERT_TRUE(reporter()->send_day("2026-01-09"));
  // The repeat succeeds without a request, which is why the server has still seen one.
  ASSERT_TRUE(reporter()->send_day("2026-01-09"));
  EXPECT_EQ(server_.requests().size(), 1u);
  ASSERT_TRUE(reporter()->send_day("2025-06-01")) << "a day without rows posts an empty report";
  EXPECT_EQ(server_.requests().size(), 2u);

  ASSERT_TRUE(usage_->record_launch("cmd_a", "2026-01-10"));
  ASSERT_TRUE(usage_->record_launch("cmd_b", "2026-01-10"));
  // Today holds two commands launched once each, hence 2; this does not tell a count of rows from
  // a count of launches. Today's rows must stay unsent because the day can still gain launches.
  EXPECT_EQ(*reporter()->send_now(), 2u);
  EXPECT_EQ(sent_marks(), "2026-01-09|cmd_a|1\n2026-01-10|cmd_a|0\n2026-01-10|cmd_b|0\n");
}

TEST_F(ReportTest, TheLookupAnswersTheMostRecentUnsentDayBefore) {
  // The result has two layers: the outer one tells whether the lookup worked, the inner one
  // whether there is such a day.
  EXPECT_FALSE(earliest_unsent_day_before(*usage_, "2026-01-10")->has_value());
  ASSERT_TRUE(usage_->record_launch("cmd_a", "2026-01-10"));
  EXPECT_FALSE(earliest_unsent_day_before(*usage_, "2026-01-10")->has_value())
      << "today does not count";
  // The days are recorded out of order, so the answer has to come from comparing dates: 01-07
  // first, then 01-05 once 01-07 is marked.
  for (const char* day : {"2026-01-03", "2026-01-07", "2026-01-05"})
    ASSERT_TRUE(usage_->record_active_day(day));
  EXPECT_EQ(**earliest_unsent_day_before(*usage_, "2026-01-10"), "2026-01-07");
  ASSERT_TRUE(mark_day_sent(*usage_, "2026-01-07"));
  EXPECT_EQ(**earliest_unsent_day_before(*usage_, "2026-01-10"), "2026-01-05");
  // 01-08 is nearer to 01-10 than 01-05 is, so an unsent row here would change the answer.
  ASSERT_TRUE(usage_->record_worker_fallback("ext", "2026-01-08"));
  EXPECT_EQ(**earliest_unsent_day_before(*usage_, "2026-01-10"), "2026-01-05")
      << "fall-backs are born sent";
}

TEST_F(ReportTest, TheStartUpCheckFollowsTheShareMode) {
  std::vector<json> offered;
  auto listening = bus_->listen(
      "usage:pending-share", [&](const std::string&, const json& day) { offered.push_back(day); });
  ASSERT_TRUE(usage_->record_launch("cmd_a", "2026-01-09"));

  check();  // no settings: off
  EXPECT_TRUE(offered.empty());
  EXPECT_TRUE(queued_.tasks.empty());
  // The reporter is registered even while sharing is off.
  ASSERT_TRUE(registry_.try_get<UsageReporter>());

  set_share_mode("Auto");
  check();
  EXPECT_TRUE(offered.empty() && queued_.tasks.empty()) << "letter case matters";

  // In this mode the day goes out as an event on the bus and nothing is posted.
  set_share_mode("ask");
  check();
  EXPECT_EQ(offered, (std::vector<json>{"2026-01-09"}));
  EXPECT_TRUE(server_.requests().empty());

  set_share_mode("auto");
  check();
  EXPECT_TRUE(server_.requests().empty()) << "start-up does not wait on the network";
  // The check leaves one task on the queued executor, and the request is made when run_all runs
  // it.
  ASSERT_EQ(queued_.tasks.size(), 1u);
  queued_.run_all();
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(sent_marks(), "2026-01-09|cmd_a|1\n");
  check();
  EXPECT_TRUE(queued_.tasks.empty()) << "nothing left to send";
}

}  // namespace
}  // namespace kelvo::usage
