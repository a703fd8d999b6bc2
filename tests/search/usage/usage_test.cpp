/*
 * Tests how usage is counted and stored, how the share setting is read, how a time becomes a day
 * key, and how the store is set up at start. The store tests write through UsageState and then
 * read the same database file with the sqlite3 program, so they check the rows themselves as well
 * as the answers of the class. The day key tests change the TZ variable of the whole process and
 * put it back at the end.
 */
#include "kelvo/usage/usage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "inline_executor.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "no_coroutines.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::usage {
namespace {

using testing::NoCoroutines;
using testing::sqlite3_cli;

// store_ is opened from dir_ and clock_ in the initialiser list, so both must stay declared before
// it.
class UsageStoreTest : public ::testing::Test {
 protected:
  UsageStoreTest()
      : clock_(std::make_shared<ManualClock>()),
        store_(*UsageState::open((dir_ / "usage.db").string(), clock_)) {}

  // Runs in another process while store_ has the file open, so it sees committed rows only. One
  // test also uses it to change rows behind the store's back.
  std::string sql(const std::string& statement) const {
    return sqlite3_cli(dir_ / "usage.db", statement);
  }

  testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<UsageState> store_;
};

TEST_F(UsageStoreTest, OneRowPerEventTargetAndDay) {
  // Three rounds raise the launch and the fall-back to 3, while the heartbeat stays at 1 because a
  // day is either active or not.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store_->record_launch("cmd_a", "2026-01-01"));
    ASSERT_TRUE(store_->record_active_day("2026-01-01"));
    ASSERT_TRUE(store_->record_worker_fallback("ext", "2026-01-01"));
  }
  ASSERT_TRUE(store_->record_launch("cmd_a", "2026-01-02"));
  // One byte over the limit: the call still reports success, but no row is written, as the listing
  // and the totals below show.
  ASSERT_TRUE(store_->record_launch(std::string(kMaxTargetBytes + 1, 'x'), "2026-01-02"));
  EXPECT_EQ(sql("SELECT event_type, target, day, count, sent FROM usage_events ORDER BY 1, 2, 3;"),
            "heartbeat||2026-01-01|1|0\n"
            "launch|cmd_a|2026-01-01|3|0\n"
            "launch|cmd_a|2026-01-02|1|0\n"
            "worker_fallback|ext|2026-01-01|3|1\n");
  const auto stats = *store_->stats();
  EXPECT_EQ(stats.active_days, 1u);
  // cmd_a has 3 launches on the first day and 1 on the second; fall-backs and heartbeats are not
  // added in.
  EXPECT_EQ(stats.total_launches, 4u);
  ASSERT_EQ(stats.top.size(), 1u);
  EXPECT_EQ(stats.top[0].count, 4u);
  const auto day = *store_->rollup_for_day("2026-01-01");
  EXPECT_TRUE(day.active);
  EXPECT_EQ(day.launches, (std::map<std::string, std::uint32_t>{{"cmd_a", 3}}));
  const auto empty = *store_->rollup_for_day("2025-12-31");
  EXPECT_FALSE(empty.active);
  EXPECT_TRUE(empty.launches.empty());
  // Launches of one command on two days stay two entries.
  EXPECT_EQ(store_->all_launches()->size(), 2u);
}

TEST_F(UsageStoreTest, ALaunchOnASentDayKeepsTheMarkANewRowReopensTheDay) {
  ASSERT_TRUE(store_->record_launch("cmd_a", "2026-01-01"));
  sql("UPDATE usage_events SET sent = 1;");
  ASSERT_TRUE(store_->record_launch("cmd_a", "2026-01-01"));
  // cmd_b has no row for that day yet, so it gets one with sent at 0, while cmd_a goes to 2 and
  // keeps its 1. The day then has something unsent again.
  ASSERT_TRUE(store_->record_launch("cmd_b", "2026-01-01"));
  EXPECT_EQ(sql("SELECT target, count, sent FROM usage_events ORDER BY target;"),
            "cmd_a|2|1\ncmd_b|1|0\n");
}

TEST_F(UsageStoreTest, TopHoldsTheTwentyMostLaunched) {
  EXPECT_EQ(store_->stats()->top.size(), 0u);
  for (int item = 0; item < 25; ++item) {
    // Command n is launched n + 1 times, so no counts tie. The top twenty run from cmd_24 with 25
    // launches down to cmd_5 with 6.
    for (int n = 0; n <= item; ++n)
      ASSERT_TRUE(store_->record_launch("cmd_" + std::to_string(item), "2026-01-01"));
  }
  const auto top = store_->stats()->top;
  ASSERT_EQ(top.size(), 20u);
  EXPECT_EQ(top.front().id, "cmd_24");
  EXPECT_EQ(top.front().count, 25u);
  EXPECT_EQ(top.back().id, "cmd_5");
}

TEST_F(UsageStoreTest, TheAnonymousIdIsAStableVersion4Uuid) {
  const std::string first = *store_->anon_id();
  // The fixed 4 is the UUID version, and [89ab] holds the variant bits.
  EXPECT_TRUE(std::regex_match(
      first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first;
  EXPECT_EQ(*store_->anon_id(), first);
  const std::string reset = *store_->reset_anon_id();
  EXPECT_NE(reset, first);
  EXPECT_EQ(*store_->anon_id(), reset);
  // One row means that the reset replaced the old id instead of adding a second.
  EXPECT_EQ(sql("SELECT value FROM usage_meta;"), reset + "\n");
}

TEST(UsageShareModeTest, Cases) {
  // Sharing needs an exact lower-case "ask" or "auto"; broken JSON, a missing key, other letter
  // case or a number all mean Off.
  const std::pair<const char*, UsageShareMode> cases[] = {
      {"not json", UsageShareMode::Off},
      {"{}", UsageShareMode::Off},
      {R"({"privacy":{"usageShareMode":"Auto"}})", UsageShareMode::Off},
      {R"({"privacy":{"usageShareMode":"off"}})", UsageShareMode::Off},
      {R"({"privacy":{"usageShareMode":1}})", UsageShareMode::Off},
      {R"({"privacy":{"usageShareMode":"ask"}})", UsageShareMode::Ask},
      {R"({"privacy":{"usageShareMode":"auto"}})", UsageShareMode::Auto},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_usage_share_mode(text), mode) << text;
}

// The child process inherits TZ, so the answer is in the zone the caller has just set. If the
// command cannot be started the result is empty, which matches no day key.
std::string gnu_date(std::int64_t seconds) {
  const std::string command = "date -d @" + std::to_string(seconds) + " +%F";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Day keys are local dates: the two sides of local midnight, in zones on
// both sides of UTC, agree with GNU date.
TEST(DayKeyTest, LocalMidnightAgreesWithGnuDate) {
  const char* previous = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer; afterwards previous serves
  // just to tell whether TZ was set.
  const std::string saved = previous ? previous : "";
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo", "Australia/Lord_Howe"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // 2026-03-01 00:00 in the zone, found by asking date itself.
    std::string out;
    if (FILE* pipe = ::popen("date -d '2026-03-01 00:00' +%s", "r")) {
      char buffer[64];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      ::pclose(pipe);
    }
    const std::int64_t midnight = std::stoll(out);
    // The last second of one day and the first of the next.
    for (const std::int64_t at : {midnight - 1, midnight}) {
      const auto wall = Clock::Wall(std::chrono::seconds(at));
      EXPECT_EQ(day_key(wall), gnu_date(at)) << zone << " " << at;
    }
    EXPECT_EQ(day_key(Clock::Wall(std::chrono::seconds(midnight - 1))), "2026-02-28") << zone;
    EXPECT_EQ(day_key(Clock::Wall(std::chrono::seconds(midnight))), "2026-03-01") << zone;
  }
  // An unset TZ differs from an empty one, so it is unset again and not set to "".
  if (previous) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(InitUsageTest, AFileWhereTheDataDirectoryShouldBeFallsBackToMemory) {
  testing::TempDir root;
  testing::write_file(root / "data", "a file, not a directory");
  host::AppPaths paths;
  // The parent of this path is a plain file, so the directory cannot be created.
  paths.data_dir = root / "data" / "org.kelvo";
  const std::map<std::string, std::string> variables;
  testing::InlineExecutor executor;
  NoCoroutines coroutines;
  const host::InstallEnv env{paths,    variables, std::make_shared<ManualClock>(),
                             executor, executor,  coroutines};
  host::ManagedState registry;
  ASSERT_TRUE(init_usage(registry, env));
  auto store = registry.try_get<UsageState>();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->record_launch("cmd_a", store->local_day()));
  EXPECT_EQ(store->stats()->total_launches, 1u);
  ASSERT_TRUE(init_usage(registry, env)) << "a second call finds the store";
  EXPECT_EQ(registry.try_get<UsageState>(), store);
}

}  // namespace
}  // namespace kelvo::usage
