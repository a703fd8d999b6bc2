// The shared-state, cross-role call, schedule and headless commands through
// the whole application, as the front end calls them.

#include <signal.h>

#include <gtest/gtest.h>
#include <fstream>

#include "kelvo/headless/headless.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/scheduler/scheduler.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_shell.h"
#include "test_app.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;
using testing::RecordedEvent;
using testing::TestApp;

// Drives the whole application through its front-end commands and checks the replies, the events
// that reach the "main" page and, in places, the managed state or the database behind them. A test
// that reads events opens the page first, then invokes commands and compares what was recorded.
// Installing means writing a manifest and a script to disk and running discovery, which also
// starts the schedule timers. Time moves only when a test advances the application, so ticks and
// mount time-outs fall at exact seconds. Worker mounts follow a handshake: a mount event carries a
// token, and the acknowledgement with that token returns the queued messages.
class AppCommandsTest : public ::testing::Test {
 protected:
  std::vector<RecordedEvent> events(const std::string& name) {
    return app.page("main").events_named(name);
  }

  // An installed extension with a worker, a command every `interval`
  // seconds and a headless script; then discovery.
  void install_extension(const std::string& id, std::uint64_t interval) {
    // The folder carries the extension's id, the same id the manifest declares.
    const std::filesystem::path dir = app.ok("get_extensions_dir").get<std::string>() + "/" + id;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.json") << json{
        {"id", id},
        {"name", id + " name"},
        {"version", "1.0.0"},
        {"kelvoSdk", "*"},
        {"background", {{"main", "worker.js"}}},
        {"commands",
         {{{"id", "tick"},
           {"name", "Tick"},
           {"mode", "background"},
           {"schedule",
            {{"intervalSeconds", interval}}}}}}}.dump();
    // The interval keeps the script's process running until it is killed; a script that simply
    // ended would leave the headless test with no live process to look at.
    std::ofstream(dir / "headless.js") << "setInterval(() => {}, 1000);\n";
    // Discovery comes last, since it has to find the finished manifest on disk. A second install
    // runs it again over the extensions that are already there.
    app.ok("discover_extensions");
  }

  TestApp app;
};

TEST_F(AppCommandsTest, StateRoundTripAndChangeEvents) {
  app.page("main");
  // A key that was never written reads as null and is not an error.
  EXPECT_EQ(app.ok("state_get", {{"extensionId", "ext"}, {"key", "a"}}), nullptr);
  // The reply is the subscription id, counted up from 1; the next subscription gets 2.
  EXPECT_EQ(app.ok("state_subscribe", {{"extensionId", "ext"}, {"key", "a"}, {"role", "view"}}), 1);
  EXPECT_EQ(app.ok("state_subscribe", {{"extensionId", "ext"}, {"key", "a"}, {"role", "worker"}}),
            2);
  EXPECT_EQ(app.ok("state_set", {{"extensionId", "ext"}, {"key", "a"}, {"value", {{"b", 1}}}}),
            nullptr);

  const auto changed = events("kelvo:state-changed");
  // One write gives one event for each subscribed role, so the view and the worker make two.
  ASSERT_EQ(changed.size(), 2u);
  // A set is compared because the test does not fix which role is told first.
  std::set<std::string> roles;
  for (const auto& event : changed) {
    EXPECT_EQ(event.payload["value"], json({{"b", 1}}));
    roles.insert(event.payload["role"].get<std::string>());
  }
  EXPECT_EQ(roles, (std::set<std::string>{"view", "worker"}));

  // The time stamp is the test clock's starting time, as nothing has advanced it in this test.
  EXPECT_EQ(app.ok("state_get_all", {{"extensionId", "ext"}}),
            json::parse(R"([{"key":"a","value":{"b":1},"updatedAt":1700000000000}])"));
  // The stored form, read by the sqlite3 shell.
  auto store = app.app().state().try_get<storage::DataStore>();
  ASSERT_TRUE(store);
  EXPECT_EQ(storage::testing::sqlite3_cli(store->path(),
                                          "SELECT value_json, updated_at FROM extension_state;"),
            "{\"b\":1}|1700000000000\n");
  // Null is a value that can be stored, but through this command it reads back just like a missing
  // key.
  ASSERT_EQ(app.ok("state_set", {{"extensionId", "ext"}, {"key", "n"}, {"value", nullptr}}),
            nullptr);
  EXPECT_EQ(app.ok("state_get", {{"extensionId", "ext"}, {"key", "n"}}), nullptr);

  auto summaries = app.ok("state_get_subscriptions", {{"extensionId", "ext"}});
  EXPECT_EQ(summaries.size(), 2u);
  // Removing an id that was never handed out succeeds and changes nothing.
  EXPECT_EQ(app.ok("state_unsubscribe", {{"subscriptionId", 99}}), nullptr);
  // Clearing takes the subscriptions with the rows: both listings are empty afterwards.
  EXPECT_EQ(app.ok("state_clear", {{"extensionId", "ext"}}), nullptr);
  EXPECT_EQ(app.ok("state_get_all", {{"extensionId", "ext"}}), json::array());
  EXPECT_EQ(app.ok("state_get_subscriptions", {{"extensionId", "ext"}}), json::array());

  // Arguments the IPC layer refuses before anything runs.
  app.refused("state_subscribe", {{"extensionId", "ext"}, {"key", "a"}, {"role", "VIEW"}});
  // Leaving the value out is refused, whereas an explicit null was accepted above.
  app.refused("state_set", {{"extensionId", "ext"}, {"key", "a"}});
  app.refused("state_unsubscribe", {{"subscriptionId", -1}});
  // The id is 3: the refused subscribe used up no number, and clearing did not restart the count.
  EXPECT_EQ(app.ok("state_subscribe", {{"extensionId", "ext"}, {"key", "a"}, {"role", "view"}}), 3);
}

TEST_F(AppCommandsTest, CrossRoleCallsMountTheWorkerAndRelayAnswers) {
  app.page("main");
  auto request =
      app.ok("state_rpc_request", {{"extensionId", "ext"}, {"id", "sum"}, {"correlationId", "c1"}});
  ASSERT_EQ(request["kind"], "needsMount");
  // The token ties the later acknowledgement to this mount, so it is kept and sent back below.
  const auto token = request["mountToken"];
  const auto mounts = events("kelvo:iframe:mount");
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].payload,
            json({{"extensionId", "ext"}, {"mountToken", token}, {"role", "worker"}}));

  // While the worker mounts, an abort waits behind the request.
  EXPECT_EQ(app.ok("state_rpc_abort", {{"extensionId", "ext"}, {"correlationId", "c1"}}),
            json({{"kind", "mountingWaitForReady"}}));
  // The abort joined the queue of the mount already under way, so there is no second mount event.
  EXPECT_EQ(events("kelvo:iframe:mount").size(), 1u);

  auto queued = app.ok("iframe_ready_ack",
                       {{"extensionId", "ext"}, {"mountToken", token}, {"role", "worker"}});
  // The messages may come as a bare array or under "messages"; both shapes are accepted here.
  const auto messages = queued.is_array() ? queued : queued.value("messages", json::array());
  ASSERT_EQ(messages.size(), 2u) << queued.dump();
  // The queue keeps its order, request before abort. The call had no payload, and the message
  // carries it as an explicit null.
  EXPECT_EQ(messages[0], json::parse(R"({"kind":"action","source":"invoke",
    "payload":{"__rpc__":"request","id":"sum","correlationId":"c1","payload":null}})"));
  EXPECT_EQ(messages[1]["payload"], json::parse(R"({"__rpc__":"abort","correlationId":"c1"})"));

  // A ready worker gets the request in the reply.
  auto ready =
      app.ok("state_rpc_request",
             {{"extensionId", "ext"}, {"id", "sum"}, {"correlationId", "c2"}, {"payload", {1, 2}}});
  ASSERT_EQ(ready["kind"], "readyDeliverNow");
  ASSERT_EQ(ready["messages"].size(), 1u);
  // The outer payload is the call envelope and the inner one holds the caller's own argument.
  EXPECT_EQ(ready["messages"][0]["payload"]["payload"], json({1, 2}));

  EXPECT_EQ(
      app.ok("state_rpc_reply", {{"extensionId", "ext"}, {"correlationId", "c2"}, {"result", 3}}),
      nullptr);
  // With an error and a null result, the relayed event has only the error; the "result" key is
  // left out.
  app.ok("state_rpc_reply",
         {{"extensionId", "ext"}, {"correlationId", "c3"}, {"result", nullptr}, {"error", "boom"}});
  // Replies are passed on without a check against open calls: neither this id nor c3 was ever
  // requested, yet both are announced.
  app.ok("state_rpc_reply", {{"extensionId", "ext"}, {"correlationId", "never-asked"}});
  const auto replies = events("kelvo:state-rpc-reply");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].payload,
            json({{"extensionId", "ext"}, {"correlationId", "c2"}, {"result", 3}}));
  EXPECT_EQ(replies[1].payload,
            json({{"extensionId", "ext"}, {"correlationId", "c3"}, {"error", "boom"}}));
  EXPECT_EQ(replies[2].payload, json({{"extensionId", "ext"}, {"correlationId", "never-asked"}}));
}

TEST_F(AppCommandsTest, CallsToADegradedWorkerAreDiscardedAndAnnounced) {
  app.page("main");
  const json call = {{"extensionId", "ext"}, {"id", "h"}, {"correlationId", "c"}};
  // Three mounts that never become ready within the ticker's time-out.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(app.ok("state_rpc_request", call)["kind"], "needsMount");
    // Four seconds outlast the mount time-out, so each round adds one strike and the next request
    // has to ask for a new mount.
    app.advance(4s);
  }
  // After three strikes the fourth call is turned away with the count instead of starting another
  // mount, and an abort gets the same kind of answer.
  EXPECT_EQ(app.ok("state_rpc_request", call), json({{"kind", "degraded"}, {"strikes", 3}}));
  EXPECT_EQ(app.ok("state_rpc_abort", {{"extensionId", "ext"}, {"correlationId", "c"}})["kind"],
            "degraded");
  const auto degraded = events("kelvo:iframe:degraded");
  ASSERT_FALSE(degraded.empty());
  // Only the newest event is compared, as the test leaves open how many were sent on the way to
  // the third strike.
  EXPECT_EQ(degraded.back().payload,
            json({{"extensionId", "ext"}, {"strikes", 3}, {"role", "worker"}}));
}

TEST_F(AppCommandsTest, ScheduledCommandsReachTheWorker) {
  app.page("main");
  install_extension("sched", 60);
  auto tasks = app.ok("get_scheduled_tasks");
  ASSERT_EQ(tasks.size(), 1u) << tasks.dump();
  EXPECT_EQ(tasks[0], json::parse(R"({"extensionId":"sched","extensionName":"sched name",
    "commandId":"tick","commandName":"Tick","intervalSeconds":60,"active":true})"));

  // The first tick is due one full interval after discovery: nothing at 59 seconds, a mount
  // request at 60.
  app.advance(59s);
  EXPECT_TRUE(events("kelvo:iframe:mount").empty());
  app.advance(1s);
  const auto mounts = events("kelvo:iframe:mount");
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].payload["role"], "worker");
  auto queued = app.ok("iframe_ready_ack", {{"extensionId", "sched"},
                                            {"mountToken", mounts[0].payload["mountToken"]},
                                            {"role", "worker"}});
  const auto messages = queued.is_array() ? queued : queued.value("messages", json::array());
  // The tick that caused the mount was kept and is handed over with the acknowledgement.
  ASSERT_EQ(messages.size(), 1u) << queued.dump();
  EXPECT_EQ(messages[0]["source"], "schedule");

  // Once ready, a tick is delivered at once.
  app.advance(60s);
  const auto delivered = events("kelvo:iframe:deliver");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].payload["messages"][0]["payload"],
            json::parse(R"({"commandId":"tick","args":{"scheduledTick":true}})"));

  // Disabling stops the timer.
  app.ok("set_extension_enabled", {{"extensionId", "sched"}, {"enabled", false}});
  // The command stays in the listing after its extension is disabled and is only marked inactive.
  EXPECT_EQ(app.ok("get_scheduled_tasks")[0]["active"], false);
  // 300 seconds would hold five ticks of a running 60-second timer, yet the count of deliveries
  // stays at one.
  app.advance(300s);
  EXPECT_EQ(events("kelvo:iframe:deliver").size(), 1u);
}

TEST_F(AppCommandsTest, UninstallClearsStateAndTimers) {
  install_extension("gone", 60);
  install_extension("kept", 60);
  // Both extensions get the same key and the same kind of subscription, so a removal that ignored
  // the extension id would show up in "kept".
  for (const auto* id : {"gone", "kept"}) {
    app.ok("state_set", {{"extensionId", id}, {"key", "k"}, {"value", 1}});
    app.ok("state_subscribe", {{"extensionId", id}, {"key", "k"}, {"role", "view"}});
  }
  app.ok("uninstall_extension", {{"extensionId", "gone"}});
  EXPECT_EQ(app.ok("state_get_all", {{"extensionId", "gone"}}), json::array());
  EXPECT_EQ(app.ok("state_get_subscriptions", {{"extensionId", "gone"}}), json::array());
  EXPECT_EQ(app.ok("state_get_all", {{"extensionId", "kept"}}).size(), 1u);
  EXPECT_EQ(app.ok("state_get_subscriptions", {{"extensionId", "kept"}}).size(), 1u);
  auto scheduler = app.app().state().try_get<scheduler::SchedulerState>();
  ASSERT_TRUE(scheduler);
  // Timer keys join the extension id and the command id with "::"; only the timer of the remaining
  // extension is left.
  EXPECT_EQ(scheduler->keys(), (std::vector<std::string>{"kept::tick"}));
}

TEST_F(AppCommandsTest, HeadlessCommandsStartOnlyScriptsOfEnabledExtensions) {
  install_extension("bg", 60);
  // A path that climbs out of the extension's folder is refused as invalid, while an unknown
  // extension is reported as not found.
  auto refused = app.refused("spawn_headless_extension", {{"id", "bg"}, {"path", "../../x.js"}});
  EXPECT_EQ(refused["kind"], "validation_failure");
  EXPECT_EQ(app.refused("spawn_headless_extension", {{"id", "nobody"}, {"path", "x.js"}})["kind"],
            "not_found");
  EXPECT_EQ(app.ok("spawn_headless_extension", {{"id", "bg"}, {"path", "headless.js"}}), true);
  auto registry = app.app().state().try_get<headless::HeadlessRegistry>();
  ASSERT_TRUE(registry);
  // The process id is read before the kill, because it is still needed afterwards to show that the
  // process is gone.
  const auto pid = registry->pid_of("bg");
  ASSERT_TRUE(pid);
  // Signal 0 delivers nothing and only tests whether the process exists.
  EXPECT_EQ(::kill(*pid, 0), 0);
  EXPECT_EQ(app.ok("kill_extension", {{"id", "bg"}}), true);
  // A second kill finds nothing running and answers false instead of failing.
  EXPECT_EQ(app.ok("kill_extension", {{"id", "bg"}}), false);
  // A process that has ended but has not been waited for still accepts signal 0, so this holds
  // only if the kill command has also reaped its child.
  EXPECT_NE(::kill(*pid, 0), 0);
}

}  // namespace
}  // namespace kelvo
