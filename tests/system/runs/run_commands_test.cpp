// The run commands on one router: transitions, events, ownership, the
// history write and the completion notices.

#include <gtest/gtest.h>

#include <future>

#include "kelvo/base/json.h"

#include "kelvo/base/clock.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/backpressure.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/ipc/router.h"
#include "kelvo/notifications/action_registry.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/runs/commands.h"
#include "kelvo/runs/runs.h"
#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::runs {
namespace {

using json = kelvo::Json;

using namespace std::chrono_literals;

// Drives the run commands through one router, backed by a real database in a temporary directory,
// a manual clock and a fake notification backend. Each command can leave traces in several places:
// the reply, the live registry, the output buffer, the history table, the events sent to the
// window `main`, and the posted notices. The tests compare these with one another after each step.
// `call` returns a future, `invoke` waits for it, and `ok` and `fails` also check the outcome.
class RunCommandsTest : public ::testing::Test {
 protected:
  RunCommandsTest() {
    router.add(kRunsCommands);
    // The commands get a copy of the store while the test keeps its own. Both must reach the same
    // database, since one test drops a table through its copy and expects a command to fail.
    state.manage(std::make_shared<storage::DataStore>(store));
    state.manage(bus);
    state.manage(std::make_shared<runs::RunRegistry>(clock));
    state.manage(std::make_shared<runs::OutputBuffer>());
    // The setting is read through `this` when asked for, so a test can flip `notify` halfway and
    // affect later notices.
    state.manage(std::make_shared<runs::RunNotices>(actions, backend, [this] { return notify; }));
    subscription =
        bus->subscribe_window("main", [this](const std::string& event, const json& payload) {
          // Events may arrive on a runtime thread while the test reads the list in `names`, so
          // both take the lock.
          std::lock_guard lock(events_mutex);
          events.push_back({event, payload});
        });
  }

  std::future<host::IpcReply> call(const std::string& command, json args) {
    // `call` returns before the answer arrives, so the callback shares ownership of the promise
    // and keeps it alive until then.
    auto reply = std::make_shared<std::promise<host::IpcReply>>();
    auto answered = reply->get_future();
    EXPECT_TRUE(router.handle(
        {"main", "kelvo://localhost/", command, std::make_shared<const json>(std::move(args))},
        [reply](host::IpcReply r) { reply->set_value(std::move(r)); }))
        << command;
    return answered;
  }
  host::IpcReply invoke(const std::string& command, json args = json::object()) {
    return call(command, std::move(args)).get();
  }

  json ok(const std::string& command, json args = json::object()) {
    auto reply = invoke(command, std::move(args));
    EXPECT_TRUE(reply.ok) << command << ": " << reply.body->dump();
    return *reply.body;
  }
  // Joins the error's kind and detail as `kind: detail`, so one comparison covers both. A missing
  // field reads as an empty string.
  std::string fails(const std::string& command, json args) {
    auto reply = invoke(command, std::move(args));
    EXPECT_FALSE(reply.ok) << command;
    return reply.body->value("kind", "") + ": " + reply.body->value("developerDetail", "");
  }
  // Keys in `extra` replace the defaults: passing `kind` as `agent` overrides `shell-script`.
  json start(const std::string& id, json extra = json::object()) {
    json args = {{"id", id}, {"kind", "shell-script"}, {"label", "make"}, {"cancellable", true}};
    args.update(extra);
    return ok("runs_start", args);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> listed;
    for (const auto& [name, payload] : events) listed.push_back(name);
    return listed;
  }

  host::ManagedState state;
  host::AsyncRuntime runtime{host::AsyncRuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  ipc::Router router{
      state, runtime, {.coroutines = &runtime.coroutines(), .blocking = &runtime.blocking()}};
  testing::TempDir dir;
  storage::DataStore store = storage::DataStore::initialize(dir.path()).value();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
  std::shared_ptr<notifications::NotificationActionRegistry> actions =
      std::make_shared<notifications::NotificationActionRegistry>(clock);
  std::shared_ptr<platform::FakeNotificationBackend> backend =
      std::make_shared<platform::FakeNotificationBackend>();
  bool notify = true;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, json>> events;
  // Declared last so that it is destroyed first, before the list and the mutex its callback uses.
  host::EventSubscription subscription;
};

TEST_F(RunCommandsTest, ARunGoesFromStartThroughOutputToTheHistoryOnce) {
  auto run = start("r1");
  EXPECT_EQ(run["status"], "running");
  EXPECT_FALSE(run["quietSuccess"].get<bool>());
  EXPECT_TRUE(run["extensionId"].is_null());
  EXPECT_EQ(fails("runs_start",
                  {{"id", "r1"}, {"kind", "agent"}, {"label", "x"}, {"cancellable", false}}),
            "validation_failure: Validation error: duplicate run id: r1");
  // The first request lacks `cancellable` and the second has an unknown kind. Neither may leave a
  // run behind, which the list size of 1 further down confirms.
  EXPECT_FALSE(invoke("runs_start", {{"id", "r2"}, {"kind", "agent"}, {"label", "x"}}).ok);
  EXPECT_FALSE(
      invoke("runs_start", {{"id", "r2"}, {"kind", "robot"}, {"label", "x"}, {"cancellable", true}})
          .ok);

  ok("runs_write", {{"id", "r1"}, {"line", "compiling"}});
  // The trailing spaces tell the two uses of a line apart: the buffer keeps `done  ` as written,
  // the tail is trimmed to `done`.
  ok("runs_write", {{"id", "r1"}, {"line", "done  "}});
  EXPECT_EQ(fails("runs_write", {{"id", "zz"}, {"line", "x"}}),
            "validation_failure: Validation error: unknown run id: zz");
  EXPECT_EQ(ok("runs_list").size(), 1u);
  ok("runs_done", {{"id", "r1"}});
  EXPECT_EQ(fails("runs_done", {{"id", "r1"}}),
            "validation_failure: Validation error: cannot transition terminal run: r1");
  // A finished run leaves the active list but can still be fetched by id.
  EXPECT_TRUE(ok("runs_list").empty());
  auto stored = ok("runs_get", {{"id", "r1"}});
  EXPECT_EQ(stored["status"], "succeeded");
  EXPECT_EQ(stored["tailOutput"], "done");
  EXPECT_TRUE(ok("runs_get", {{"id", "none"}}).is_null());

  // A line after the end is still buffered and announced.
  ok("runs_write", {{"id", "r1"}, {"line", "late"}});
  EXPECT_EQ(ok("runs_get_output", {{"id", "r1"}}), json({"compiling", "done  ", "late"}));
  // One event per accepted command: start, two writes, done, and the late write. The refused calls
  // in between announced nothing.
  EXPECT_EQ(names(), (std::vector<std::string>{"runs:state-changed", "runs:output", "runs:output",
                                               "runs:state-changed", "runs:output"}));
  auto history = ok("runs_history_list");
  ASSERT_EQ(history.size(), 1u);
  // The tail is fixed when the run ends, so the later line `late` does not change the stored row.
  EXPECT_EQ(history[0]["tailOutput"], "done");
  // A limit of 0 means no rows. It is not taken as a missing limit.
  EXPECT_TRUE(ok("runs_history_list", {{"limit", 0}}).empty());

  ok("runs_dismiss", {{"id", "r1"}});
  EXPECT_TRUE(ok("runs_get_output", {{"id", "r1"}}).empty());
  ok("runs_history_clear");
  EXPECT_TRUE(ok("runs_history_list").empty());
  // Neither dismissing the run nor clearing the history removes it from the live registry.
  EXPECT_EQ(ok("runs_get", {{"id", "r1"}})["status"], "succeeded");
}

// A reader that has fallen behind holds the writer back: the line is
// announced at once, the reply waits until the reader has caught up.
TEST_F(RunCommandsTest, AWriteIsAnsweredOnceTheReadersHaveCaughtUp) {
  start("r");
  // Stands for a reader that is behind for as long as the handle is held; `reset` lets it catch
  // up.
  auto behind = bus->backpressure()->hold();
  auto written = call("runs_write", {{"id", "r"}, {"line", "one"}});
  // The timeout is the expected result here: the reply must still be outstanding although the
  // event is already out.
  EXPECT_EQ(written.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(names().back(), "runs:output");
  behind.reset();
  // The long limit makes a lost reply fail the test instead of hanging it.
  ASSERT_EQ(written.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(written.get().ok);
  EXPECT_EQ(ok("runs_get_output", {{"id", "r"}}), json({"one"}));
}

TEST_F(RunCommandsTest, AnExtensionMayFeedAndEndOnlyItsOwnRuns) {
  start("mine", {{"extensionId", "ext"}});
  // Each command gets the arguments it needs, so that the foreign extension id is the only reason
  // left to refuse it.
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, json>>{{"runs_write", {{"line", "x"}}},
                                                 {"runs_done", json::object()},
                                                 {"runs_fail", {{"error", "e"}}},
                                                 {"runs_cancel", json::object()}}) {
    json call = args;
    call["id"] = "mine";
    call["extensionId"] = "other";
    // `permission_denied` has 17 characters, so only the kind is compared and not the detail.
    EXPECT_EQ(fails(command, call).substr(0, 17), "permission_denied") << command;
  }
  // Four refused calls must have changed nothing: the run is still running and its buffer is
  // empty.
  EXPECT_EQ(ok("runs_get", {{"id", "mine"}})["status"], "running");
  EXPECT_TRUE(ok("runs_get_output", {{"id", "mine"}}).empty());
  ok("runs_cancel", {{"id", "mine"}, {"extensionId", "ext"}});
  // Nothing was written, so there is no tail, and the key is left out instead of being null.
  EXPECT_FALSE(ok("runs_get", {{"id", "mine"}}).contains("tailOutput"));
  EXPECT_TRUE(backend->posted().empty());  // a cancel raises no notice
}

TEST_F(RunCommandsTest, NoticesFollowTheSettingForSuccessesOnly) {
  notify = false;
  start("quiet-ok");
  ok("runs_done", {{"id", "quiet-ok"}});
  EXPECT_TRUE(backend->posted().empty());
  // The setting is still off here, so this notice shows that failures are posted regardless of it.
  start("broken", {{"kind", "agent"}});
  ok("runs_fail", {{"id", "broken"}, {"error", "exit code 3"}});
  ASSERT_EQ(backend->posted().size(), 1u);
  const auto posted = backend->posted().front();
  EXPECT_EQ(posted.title, "Run failed");
  EXPECT_EQ(posted.body, "exit code 3");
  // The button's action is found by notification id and button id together, and its arguments
  // carry the run's id.
  auto action = actions->lookup(posted.identifier, "open");
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->command_id, "open-runs");
  EXPECT_EQ(action->arguments, R"({"arguments":{"id":"broken"}})");
  notify = true;
  start("loud-ok");
  ok("runs_done", {{"id", "loud-ok"}});
  EXPECT_EQ(backend->posted().back().title, "Script finished");
}

TEST_F(RunCommandsTest, AFailedHistoryWriteStillAnnouncesTheRun) {
  start("r");
  {
    // The inner block ends the use of this connection before the command needs the database.
    auto connection = store.conn().value();
    ASSERT_TRUE(connection->execute_batch("DROP TABLE runs_history").has_value());
  }
  // Drops the event from `start`, so that what remains comes from the failing command alone.
  events.clear();
  // The caller gets the database error, but the transition, the event and the notice must all have
  // gone through. A run must not look active because its history row was lost.
  EXPECT_EQ(fails("runs_fail", {{"id", "r"}, {"error", "e"}}).substr(0, 16), "database_failure");
  EXPECT_EQ(names(), std::vector<std::string>{"runs:state-changed"});
  EXPECT_EQ(backend->posted().size(), 1u);
  EXPECT_EQ(ok("runs_get", {{"id", "r"}})["status"], "failed");
}

TEST_F(RunCommandsTest, BucketsAreComputedNotKept) {
  // `old` shares the run's id and differs only in its label, so the surviving label shows which of
  // the two was kept.
  json run = {{"id", "a"},          {"kind", "agent"}, {"label", "l"},
              {"status", "failed"}, {"startedAt", 1},  {"cancellable", false}};
  json old = run;
  old["label"] = "old";
  auto bucket =
      ok("runs_upsert_bucket", {{"bucket", {old}}, {"run", run}, {"kind", "failure"}, {"cap", 5}});
  ASSERT_EQ(bucket.size(), 1u);
  EXPECT_EQ(bucket[0]["label"], "l");
  // A cap of 0 drops even the run being added, while a negative cap is refused as an argument.
  EXPECT_TRUE(
      ok("runs_upsert_bucket", {{"bucket", {old}}, {"run", run}, {"kind", "failure"}, {"cap", 0}})
          .empty());
  EXPECT_FALSE(invoke("runs_upsert_bucket",
                      {{"bucket", json::array()}, {"run", run}, {"kind", "failure"}, {"cap", -1}})
                   .ok);
}

}  // namespace
}  // namespace kelvo::runs
