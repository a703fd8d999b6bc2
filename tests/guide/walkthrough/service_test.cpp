// The walkthrough service on a real main database and "usage.db", the way
// the search index's notices and the commands drive it: latching, the
// snapshot's order and progress, the user's ticks, reset, and the launch
// test that spares the usage statistics.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/usage/usage.h"
#include "service.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::walkthrough {
namespace {

using extension_manifest::CountRule;
using extension_manifest::LaunchRule;
using extension_manifest::ManualRule;
using extension_manifest::StateRule;
using json = kelvo::Json;
using kelvo::testing::sqlite3_cli;

WalkthroughTask task(std::string id, CompletionRule rule, std::int32_t order = 0) {
  WalkthroughTask out;
  out.id = std::move(id);
  out.extension_id = "e";
  out.title = "T";
  out.completion = std::move(rule);
  out.order = order;
  return out;
}

// Records what the log receives while it lives.
class LogTap {
 public:
  LogTap() {
    previous_ = set_log_sink([this](const LogRecord& record) {
      std::lock_guard lock(mutex_);
      lines_.push_back(record.message);
    });
  }
  ~LogTap() { set_log_sink(previous_); }
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.find(text) != line.npos; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

class WalkthroughServiceTest : public ::testing::Test {
 protected:
  WalkthroughServiceTest() {
    service_ = std::make_shared<WalkthroughService>(data_, usage_, registry_, clock_);
    app_.manage(bus_);
    app_.manage<search_engine::WalkthroughHooks>(service_);
    listening_ = bus_->listen(
        "kelvo:walkthrough:changed",
        [this](const std::string&, const json& payload) { events_.push_back(payload); });
  }

  void launch(const std::string& id) {
    ASSERT_TRUE(usage_->record_launch(id, usage_->local_day()));
    search_engine::notify_walkthrough(app_, id);
  }
  json snapshot() {
    auto out = service_->snapshot();
    EXPECT_TRUE(out) << out.error().message();
    return out ? *out : json();
  }
  static const json& view(const json& snapshot, const std::string& id) {
    for (const auto& v : snapshot["tasks"])
      if (v["id"] == id) return v;
    static const json none;
    return none;
  }
  std::string cli(const std::string& sql) { return sqlite3_cli(dir_ / "kelvo_data.db", sql); }

  kelvo::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  storage::DataStore data_ = *storage::DataStore::initialize(dir_.path());
  std::shared_ptr<usage::UsageState> usage_ =
      *usage::UsageState::open((dir_ / "usage.db").string(), clock_);
  std::shared_ptr<WalkthroughState> registry_ = std::make_shared<WalkthroughState>();
  std::shared_ptr<WalkthroughService> service_;
  host::ManagedState app_;
  std::shared_ptr<host::EventBus> bus_ = std::make_shared<host::EventBus>();
  host::EventSubscription listening_;
  std::vector<json> events_;
};

TEST_F(WalkthroughServiceTest, AnEmptyRegistryShowsNothingAndLatchesNothing) {
  EXPECT_EQ(snapshot().dump(),
            R"({"tasks":[],"progress":{"total":0,"completed":0,"percent":0,"nextTaskId":null},)"
            R"("dismissed":false})");
  cli("DROP TABLE walkthrough_state;");
  auto latched = service_->evaluate();
  ASSERT_TRUE(latched) << "no task: the database is not touched";
  EXPECT_TRUE(latched->empty());
}

TEST_F(WalkthroughServiceTest, TheSnapshotSortsByOrderThenBytesAndCountsWholePercents) {
  std::vector<WalkthroughTask> tasks = {task("b", ManualRule{}),     task("ab", ManualRule{}),
                                        task("a", ManualRule{}),     task("B", ManualRule{}),
                                        task("z", ManualRule{}, -1), task("c", ManualRule{}, 5),
                                        task("d", ManualRule{}, 5)};
  ASSERT_TRUE(service_->sync(tasks, {}));
  for (const char* id : {"z", "B", "a"}) ASSERT_TRUE(service_->complete_manually(id));
  const json shot = snapshot();
  std::vector<std::string> order;
  for (const auto& v : shot["tasks"]) order.push_back(v["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"z", "B", "a", "ab", "b", "c", "d"}));
  EXPECT_EQ(shot["progress"].dump(), R"({"total":7,"completed":3,"percent":42,"nextTaskId":"ab"})");
  EXPECT_EQ(view(shot, "a")["completedAt"], 1700000000) << "whole seconds";
  ASSERT_TRUE(service_->complete_all());
  EXPECT_EQ(snapshot()["progress"].dump(),
            R"({"total":7,"completed":7,"percent":100,"nextTaskId":null})");
}

TEST_F(WalkthroughServiceTest, ALaunchLatchesOnceAndTheEventCarriesTheSnapshot) {
  ASSERT_TRUE(service_->sync({task("wt_walkthrough_start", LaunchRule{"cmd_walkthrough_*"}),
                              task("wt_x_later", CountRule{"cmd_x_*", 2u, {}})},
                             {}));
  launch("cmd_other");
  EXPECT_TRUE(events_.empty());
  launch("cmd_walkthrough_show-walkthrough");
  ASSERT_EQ(events_.size(), 1u);
  const json& started = view(events_[0], "wt_walkthrough_start");
  EXPECT_EQ(started["source"], "auto");
  EXPECT_EQ(started["progress"].dump(), R"({"current":1,"target":1,"unit":"launches"})");
  EXPECT_EQ(view(events_[0], "wt_x_later")["progress"].dump(),
            R"({"current":0,"target":2,"unit":"launches"})");
  launch("cmd_walkthrough_show-walkthrough");
  EXPECT_EQ(events_.size(), 1u) << "already latched";
}

TEST_F(WalkthroughServiceTest, ALaunchThatCanCompleteNothingReadsNoUsageRows) {
  ASSERT_TRUE(service_->sync({task("done", LaunchRule{"cmd_a"}), task("open", LaunchRule{"cmd_b"}),
                              task("state", StateRule{"notes.count", {}})},
                             {}));
  ASSERT_TRUE(service_->complete_manually("done"));
  // From here a read of the launch rows or their summary fails, and says so.
  sqlite3_cli(dir_ / "usage.db", "DROP TABLE usage_events; DROP TABLE usage_launch_totals;");
  LogTap log;
  search_engine::notify_walkthrough(app_, "cmd_a");
  EXPECT_EQ(log.count("could not read launch history"), 0u);
  search_engine::notify_walkthrough(app_, "cmd_b");
  EXPECT_EQ(log.count("walkthrough: could not read launch history: "), 1u)
      << "a relevant launch evaluates, and a failed read only warns";
  EXPECT_TRUE(events_.empty());
}

TEST_F(WalkthroughServiceTest, TheClipboardHabitCountsLocalDays) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "JST-9", 1);  // UTC+9: the UTC date turns at 09:00 local
  ::tzset();
  ASSERT_TRUE(service_->sync(
      {task("wt_clipboard-history_clipboard-habit", CountRule{"cmd_clipboard-history_*", {}, 3u})},
      {}));
  // 2023-11-15 07:13 local, then the same local day after the UTC date turned.
  launch("cmd_clipboard-history_show");
  clock_->advance(std::chrono::hours(12));
  launch("cmd_clipboard-history_paste");
  EXPECT_EQ(view(snapshot(), "wt_clipboard-history_clipboard-habit")["progress"].dump(),
            R"({"current":1,"target":3,"unit":"days"})");
  clock_->advance(std::chrono::hours(24));
  launch("cmd_clipboard-history_show");
  EXPECT_TRUE(events_.empty());
  clock_->advance(std::chrono::hours(24));
  launch("cmd_clipboard-history_show");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(view(events_[0], "wt_clipboard-history_clipboard-habit")["progress"].dump(),
            R"({"current":3,"target":3,"unit":"days"})");
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(WalkthroughServiceTest, TicksKeepTheFirstRecordAndOnlyManualOnesCanBeWithdrawn) {
  ASSERT_TRUE(
      service_->sync({task("auto", StateRule{"notes.count", {}}), task("hand", ManualRule{})},
                     {{"notes.count", 1}}));
  clock_->advance(std::chrono::seconds(30));
  ASSERT_TRUE(service_->complete_manually("auto"));
  ASSERT_TRUE(service_->complete_manually("hand"));
  ASSERT_TRUE(service_->complete_manually("nobody's"));
  json shot = snapshot();
  EXPECT_EQ(view(shot, "auto")["source"], "auto");
  EXPECT_EQ(view(shot, "auto")["completedAt"], 1700000000);
  EXPECT_EQ(shot["progress"]["total"], 2) << "an unregistered id adds no view";
  ASSERT_TRUE(service_->uncomplete("auto"));
  ASSERT_TRUE(service_->uncomplete("hand"));
  ASSERT_TRUE(service_->uncomplete("never completed"));
  shot = snapshot();
  EXPECT_EQ(view(shot, "auto")["completed"], true);
  EXPECT_EQ(view(shot, "hand")["completed"], false);
  EXPECT_EQ(view(shot, "hand")["progress"], nullptr);
  EXPECT_EQ(cli("SELECT source FROM walkthrough_state WHERE task_id = 'nobody''s';"), "manual\n");
}

TEST_F(WalkthroughServiceTest, ResetLatchesAgainWhatHoldsNow) {
  ASSERT_TRUE(service_->sync({task("holds", StateRule{"notes.count", 2u})}, {{"notes.count", 2}}));
  ASSERT_TRUE(service_->set_dismissed(true));
  EXPECT_EQ(snapshot()["dismissed"], true);
  clock_->advance(std::chrono::seconds(90));
  auto shot = service_->reset();
  ASSERT_TRUE(shot);
  EXPECT_EQ((*shot)["dismissed"], false);
  EXPECT_EQ(view(*shot, "holds")["source"], "auto");
  EXPECT_EQ(view(*shot, "holds")["completedAt"], 1700000090);
  EXPECT_EQ(view(*shot, "holds")["progress"].dump(), R"({"current":2,"target":2,"unit":"items"})");
}

TEST_F(WalkthroughServiceTest, ConcurrentEvaluationsLatchOneTaskOnce) {
  ASSERT_TRUE(service_->sync({}, {}));
  registry_->replace({task("t", StateRule{"p", {}})}, {{"p", 1}});
  std::vector<std::thread> threads;
  std::atomic<int> reported{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto latched = service_->evaluate();
      if (latched && latched->size() == 1) ++reported;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GE(reported.load(), 1);
  EXPECT_EQ(cli("SELECT count(*), min(completed_at) FROM walkthrough_state;"), "1|1700000000\n");
}

TEST_F(WalkthroughServiceTest, FavouritesFeedTheProbeAndASyncReplacesEverything) {
  ASSERT_TRUE(service_->sync({task("fav", StateRule{"favorites.count", {}})}, {}));
  search_engine::notify_favorite_walkthrough(app_, 0);
  EXPECT_TRUE(events_.empty()) << "nothing completed, no event";
  search_engine::notify_favorite_walkthrough(app_, 1);
  EXPECT_EQ(events_.size(), 1u);
  ASSERT_TRUE(service_->sync({}, {}));
  EXPECT_TRUE(registry_->snapshot().probes.empty()) << "favorites.count went with the rest";
  auto back = service_->sync({task("fav", StateRule{"favorites.count", {}})}, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(view(*back, "fav")["completed"], true) << "the stored row counts again";
}

}  // namespace
}  // namespace kelvo::walkthrough
