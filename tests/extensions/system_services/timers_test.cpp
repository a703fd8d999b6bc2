// Timers through the application: the commands on a real database (read
// back with the sqlite3 CLI), the firing loop on the manual clock, and the
// start-up catch-up of timers that fell due while kelvo was not running.

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "firing_loop.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_shell.h"
#include "support.h"
#include "temp_directory.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// Drives the timer commands and the firing loop through a whole application, with time moved by
// hand from this instant. Timers enter the database either through timer_schedule or straight
// through SQL, where a test needs many rows or due times the command would refuse. The tests then
// read results in two places: the rows in extension_timers and the fire events another window
// receives. Firing depends on order: due timers wait until the page has polled once, and only then
// are they sent and marked.
constexpr std::uint64_t kStart = 1'700'000'000'000;  // the manual clock's first instant

const std::set<std::string> kTimerPermissions = {"timers:schedule", "timers:cancel", "timers:list"};

// The file exists only once a TestApp has been built, so call this before using the sqlite3 shell
// on it.
std::string database(TestApp& app) {
  return app.app().state().try_get<storage::DataStore>()->path().string();
}

// Builds a valid call by default; a test spoils one field at a time to see that field's refusal.
json schedule_args(const std::string& extension, std::uint64_t fire_at,
                   const std::string& args_json = "{}") {
  return {{"extensionId", extension},
          {"commandId", "remind"},
          {"argsJson", args_json},
          {"fireAt", fire_at}};
}

// What a timer's firing sends its extension, byte for byte.
TEST(Timers, AFiringWritesItsKeysInOrder) {
  // The two times differ, 5 and 6, so swapping fireAt and firedAt would show. The keys are not in
  // alphabetical order, so the text also proves that the order of writing is kept.
  const timers::TimerFirePayload fired{"ext.a", "t1", "cmd", "{}", 5, 6};
  EXPECT_EQ(kelvo::Json(fired).dump(),
            R"({"extensionId":"ext.a","timerId":"t1","commandId":"cmd","argsJson":"{}",)"
            R"("fireAt":5,"firedAt":6})");
}

TEST(Timers, ScheduleRefusesWhatCannotFireOnce) {
  TestApp app;
  grant(app, "ext.a", kTimerPermissions);
  grant(app, "ext.none", {});
  struct Case {
    const char* name;
    json args;
    std::string detail;  // the whole text, or its beginning when it ends in "*"
  };
  const std::string now = std::to_string(kStart);
  // The time must be later than now, so kStart itself is refused. The array, null, number and
  // string cases are valid JSON but not objects, and get a different message from text that does
  // not parse. In {"a":} the missing value is noticed at the brace in column 6. The NUL case gives
  // its length, 4, since the string would otherwise end after {}. The long case is 70008 bytes
  // against a limit of 65536. The last case is also due now, yet the permission refusal wins, so
  // permissions are checked first.
  const std::vector<Case> cases = {
      {"due now", schedule_args("ext.a", kStart),
       "Validation error: fire_at (" + now + ") must be strictly greater than now (" + now + ")"},
      {"array", schedule_args("ext.a", kStart + 10, "[]"),
       "Validation error: args_json must be a JSON object"},
      {"null", schedule_args("ext.a", kStart + 10, "null"),
       "Validation error: args_json must be a JSON object"},
      {"number", schedule_args("ext.a", kStart + 10, " 1"),
       "Validation error: args_json must be a JSON object"},
      {"string", schedule_args("ext.a", kStart + 10, "\"s\""),
       "Validation error: args_json must be a JSON object"},
      {"empty", schedule_args("ext.a", kStart + 10, ""),
       "Validation error: args_json is not valid JSON: EOF while parsing a value at line 1 "
       "column 1"},
      {"not JSON", schedule_args("ext.a", kStart + 10, "{\"a\":}"),
       "Validation error: args_json is not valid JSON: expected value at line 1 column 6"},
      {"NUL after the object", schedule_args("ext.a", kStart + 10, std::string("{}\0x", 4)),
       "Validation error: args_json is not valid JSON: trailing characters at line 1 column 3"},
      {"too long",
       schedule_args("ext.a", kStart + 10, "{\"a\":\"" + std::string(70000, 'x') + "\"}"),
       "Validation error: args_json is longer than 65536 bytes"},
      {"past signed range", schedule_args("ext.a", std::numeric_limits<std::uint64_t>::max()),
       "Validation error: fire_at (18446744073709551615) must not exceed 9223372036854775807"},
      {"no caller",
       {{"commandId", "c"}, {"argsJson", "{}"}, {"fireAt", kStart + 10}},
       "Validation error: timer_schedule requires an extensionId"},
      {"no permission", schedule_args("ext.none", kStart),
       "Permission denied: Extension \"ext.none\" requires the \"timers:schedule\" permission."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = detail(app.page("main").invoke("timer_schedule", c.args));
    if (c.detail.ends_with('*'))
      EXPECT_TRUE(got.starts_with(c.detail.substr(0, c.detail.size() - 1))) << got;
    else
      EXPECT_EQ(got, c.detail);
  }
  // All the refused calls ran against this one database, so a single stored row would show that
  // some refusal came too late.
  EXPECT_EQ(storage::testing::sqlite3_cli(database(app), "SELECT COUNT(*) FROM extension_timers;"),
            "0\n");
}

TEST(Timers, ListCancelAndOwnership) {
  TestApp app;
  grant(app, "ext.a", kTimerPermissions);
  grant(app, "ext.b", kTimerPermissions);
  auto& page = app.page("main");
  // The odd spacing would disappear if the arguments were parsed and written out again, so it
  // shows that the text is kept as sent.
  const std::string spaced = "{ \"x\" : 1 }";
  // The later timer is scheduled first, so the listing below can only be right if it sorts by due
  // time and not by insertion.
  const auto later = page.invoke("timer_schedule", schedule_args("ext.a", kStart + 9000, spaced));
  const auto sooner = page.invoke("timer_schedule", schedule_args("ext.a", kStart + 1));
  const auto other = page.invoke("timer_schedule", schedule_args("ext.b", kStart + 5));
  ASSERT_TRUE(later && sooner && other);

  // Stored as sent, whitespace included.
  EXPECT_EQ(storage::testing::sqlite3_cli(
                database(app), "SELECT args_json FROM extension_timers WHERE timer_id = '" +
                                   later->get<std::string>() + "';"),
            spaced + "\n");
  auto listed = page.invoke("timer_list", {{"extensionId", "ext.a"}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["timerId"], *sooner);
  EXPECT_EQ((*listed)[1]["argsJson"], spaced);
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*listed)[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"timerId", "extensionId", "commandId", "argsJson",
                                            "fireAt", "createdAt"}));

  const std::string other_id = other->get<std::string>();
  // Another extension's timer and an unknown one get different answers. Neither call may remove
  // anything, which the two counts at the end confirm.
  EXPECT_EQ(detail(page.invoke("timer_cancel", {{"extensionId", "ext.a"}, {"timerId", other_id}})),
            "Permission denied: Extension \"ext.a\" does not own timer \"" + other_id + "\"");
  EXPECT_EQ(detail(page.invoke("timer_cancel", {{"extensionId", "ext.a"}, {"timerId", "nope"}})),
            "Not found: Timer \"nope\" not found");
  EXPECT_TRUE(page.invoke("timer_cancel", {{"extensionId", "ext.a"}, {"timerId", *later}}));
  EXPECT_EQ(page.invoke("timer_list", {{"extensionId", "ext.b"}})->size(), 1u);
  EXPECT_EQ(page.invoke("timer_list", {{"extensionId", "ext.a"}})->size(), 1u);
}

TEST(Timers, AnExtensionHoldsAtMostAThousandPendingTimers) {
  TestApp app;
  grant(app, "ext.a", kTimerPermissions);
  // Fills the limit with rows t1 to t1000 in one statement instead of a thousand calls. They fall
  // due 100 seconds ahead, so they are all still pending when the next one is asked for.
  storage::testing::sqlite3_cli(
      database(app),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO extension_timers (timer_id, extension_id, command_id, fire_at, created_at) "
      "SELECT 't' || i, 'ext.a', 'c', " +
          std::to_string(kStart + 100000) + ", 0 FROM n;");
  EXPECT_EQ(detail(app.page("main").invoke("timer_schedule", schedule_args("ext.a", kStart + 1))),
            "Validation error: extension \"ext.a\" already has 1000 pending timers (max 1000)");
  grant(app, "ext.b", kTimerPermissions);
  // The limit is counted per extension, so ext.b can still schedule while ext.a is full.
  EXPECT_TRUE(app.page("main").invoke("timer_schedule", schedule_args("ext.b", kStart + 1)));
}

TEST(TimerLoop, DueTimersFireOnceInOrderAfterTheFrontEndListens) {
  TestApp app;
  grant(app, "ext.a", kTimerPermissions);
  auto& page = app.page("main");
  auto& other_window = app.page("settings");  // gets every event directly
  ASSERT_TRUE(page.invoke("timer_schedule", schedule_args("ext.a", kStart + 1500)));
  ASSERT_TRUE(page.invoke("timer_schedule", schedule_args("ext.a", kStart + 500)));
  // Moves past both due times, 0.5 and 1.5 seconds, so it is only the missing first poll that
  // holds the timers back.
  app.advance(3s);
  // Nobody polled yet: nothing is marked, nothing is sent.
  EXPECT_TRUE(other_window.events_named("kelvo:timer:fire").empty());
  EXPECT_EQ(storage::testing::sqlite3_cli(database(app),
                                          "SELECT COUNT(*) FROM extension_timers WHERE fired = 0;"),
            "2\n");

  first_poll(app);
  app.advance(1s);
  const auto fired = other_window.events_named("kelvo:timer:fire");
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].payload["fireAt"], kStart + 500);
  EXPECT_EQ(fired[1].payload["fireAt"], kStart + 1500);
  // Both were overdue when the page first polled and went out in the same pass, so they share one
  // firing time while each keeps its own due time.
  EXPECT_EQ(fired[0].payload["firedAt"], fired[1].payload["firedAt"]);
  EXPECT_GE(fired[0].payload["firedAt"].get<std::uint64_t>(), kStart + 1500);
  // More time must not send them again; a fired timer also leaves the pending list, though its row
  // may remain.
  app.advance(5s);
  EXPECT_EQ(other_window.events_named("kelvo:timer:fire").size(), 2u);
  EXPECT_TRUE(page.invoke("timer_list", {{"extensionId", "ext.a"}})->empty());
}

TEST(TimerLoop, OverdueTimersOfAnEarlierRunArriveOnceEachWhenThePageFirstPolls) {
  TempDir root;
  std::string file;
  {
    // This first run only creates the database. It ends with its scope, so the rows are added
    // while no application has the file open, and the second run finds them under the same root.
    TestAppOptions options;
    options.root = root.path();
    TestApp first(options);
    file = database(first);
  }
  // 25 timers due while kelvo was not running, inserted in reverse order.
  storage::testing::sqlite3_cli(
      file,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
      "INSERT INTO extension_timers (timer_id, extension_id, command_id, fire_at, created_at) "
      "SELECT 'overdue-' || i, 'ext.a', 'c', " +
          std::to_string(kStart) + " - i * 1000, 0 FROM n;");
  // Row i is due i seconds before kStart, so overdue-1 is the most recent and overdue-25 the
  // oldest.
  TestAppOptions options;
  options.root = root.path();
  TestApp app(options);
  auto& other_window = app.page("settings");
  app.advance(3s);
  EXPECT_TRUE(other_window.events_named("kelvo:timer:fire").empty());
  first_poll(app);
  // Small steps, 3 seconds in total, give the loop many passes, so a timer sent twice would show
  // in the count.
  for (int step = 0; step < 30; ++step) app.advance(100ms);

  const auto fired = other_window.events_named("kelvo:timer:fire");
  ASSERT_EQ(fired.size(), 25u);
  std::set<std::string> ids;
  // A set drops repeats: 25 events with 25 different ids means that each timer arrived exactly
  // once.
  for (const auto& event : fired) ids.insert(event.payload["timerId"].get<std::string>());
  EXPECT_EQ(ids.size(), 25u);
  // The first ten must run from the oldest, overdue-25, down to overdue-16. The order of the other
  // fifteen is not checked.
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(fired[i].payload["timerId"], "overdue-" + std::to_string(25 - i)) << i;
  EXPECT_EQ(
      storage::testing::sqlite3_cli(file, "SELECT COUNT(*) FROM extension_timers WHERE fired = 1;"),
      "25\n");
}

}  // namespace
}  // namespace kelvo::testing
