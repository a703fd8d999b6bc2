// The mount protocol and the onboarding gate through the whole application,
// with the test playing the front end's extension host.

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/base/json.h"
#include "test_app.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;
using testing::TestApp;

// Drives the mount protocol through the application's commands while the test stands in for the
// page that hosts the extension frames. A dispatch to a context that is not mounted queues the
// message and asks for a mount with a token; `iframe_ready_ack` with that token collects the
// queue. Mounts, unmounts and later deliveries reach the "main" page as events, which `take`
// reads, and time moves only through `app.advance`. Installed extensions are manifests on disk
// that count once they have been discovered.
class RuntimeAppTest : public ::testing::Test {
 protected:
  // The payloads of the events of that name since the last call.
  std::vector<json> take(const std::string& name) {
    std::vector<json> payloads;
    // `take_events` empties the page's list, so events with other names are dropped here too. A
    // test that needs two kinds of event, or their order, has to call `take_events` once and
    // filter the result itself.
    for (auto& event : app.page("main").take_events())
      if (event.name == name) payloads.push_back(event.payload);
    return payloads;
  }
  // Only writes the manifest. The application learns of the extension at the next
  // `discover_extensions`, which the caller has to run.
  void install(const std::string& id, json extra) {
    const std::filesystem::path dir = app.ok("get_extensions_dir").get<std::string>() + "/" + id;
    std::filesystem::create_directories(dir);
    json manifest = {{"id", id},
                     {"name", id},
                     {"version", "1.0.0"},
                     {"commands",
                      {{{"id", "run"}, {"name", "Run"}, {"mode", "background"}},
                       {{"id", "setup"}, {"name", "Setup"}, {"mode", "background"}}}}};
    // `update` replaces top-level keys whole, so an `extra` with its own "commands" drops both
    // default commands instead of adding to them.
    manifest.update(extra);
    std::ofstream(dir / "manifest.json") << manifest.dump();
  }
  // An extension whose view command "setup" runs first until onboarding is complete.
  void install_guided() {
    install("guided",
            {{"onboarding", {{"command", "setup"}}},
             {"commands",
              {{{"id", "run"}, {"name", "Run"}, {"mode", "view"}, {"component", "Run"}},
               {{"id", "setup"}, {"name", "Setup"}, {"mode", "view"}, {"component", "Setup"}}}}});
    app.ok("discover_extensions");
  }
  // Returns the reply, whose `kind` tells whether a mount is needed, already under way or refused
  // as degraded. Once the context is ready, the reply carries the message in `messages`.
  json dispatch(const std::string& id, const std::string& role, json payload,
                const std::string& kind = "command", const std::string& source = "search") {
    return app.ok("dispatch_to_extension",
                  {{"extensionId", id},
                   {"role", role},
                   {"message", {{"kind", kind}, {"payload", payload}, {"source", source}}}});
  }

  TestApp app;
};

TEST_F(RuntimeAppTest, QueuedMessagesArriveInOrderOnTheCurrentToken) {
  app.page("main");
  // The request for a mount is given twice, in the reply and as an event, with the same token in
  // both.
  EXPECT_EQ(dispatch("ext", "worker", 1), (json{{"kind", "needsMount"}, {"mountToken", 1}}));
  EXPECT_EQ(take("kelvo:iframe:mount"),
            (std::vector<json>{{{"extensionId", "ext"}, {"mountToken", 1}, {"role", "worker"}}}));
  // A mount is already under way, so the message joins the queue without a new token or a second
  // mount event.
  EXPECT_EQ(dispatch("ext", "worker", 2), (json{{"kind", "mountingWaitForReady"}}));
  EXPECT_TRUE(take("kelvo:iframe:mount").empty());

  // A late front end acknowledges with a stale token first.
  EXPECT_EQ(
      app.ok("iframe_ready_ack", {{"extensionId", "ext"}, {"mountToken", 7}, {"role", "worker"}}),
      json::array());
  // Token 7 was never issued, so its acknowledgement got an empty list and left the queue alone.
  // The right token now collects both messages in the order they were dispatched.
  const auto delivered =
      app.ok("iframe_ready_ack", {{"extensionId", "ext"}, {"mountToken", 1}, {"role", "worker"}});
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], (json{{"kind", "command"}, {"payload", 1}, {"source", "search"}}));
  EXPECT_EQ(delivered[1]["payload"], 2);
  // With the context ready, the message comes straight back in the reply. A count of one shows
  // that the two delivered before are not repeated.
  EXPECT_EQ(dispatch("ext", "worker", 3)["messages"].size(), 1u);

  EXPECT_EQ(
      app.ok("get_extension_runtime_snapshot"),
      (json{{{"extensionId", "ext"}, {"state", "ready"}, {"mailboxLen", 0}, {"role", "worker"}}}));
  EXPECT_EQ(app.ok("iframe_unmount_ack", {{"extensionId", "ext"}, {"role", "worker"}}), nullptr);
  // An unmounted context stays in the snapshot as dormant and is not removed.
  EXPECT_EQ(app.ok("get_extension_runtime_snapshot")[0]["state"], "dormant");
}

TEST_F(RuntimeAppTest, TheTickerFindsMountsThatNeverBecomeReadyAndDegradesOnTheThird) {
  app.page("main");
  // Each pass lets one mount run out: nothing after 2 s, the unmount after 3 s. The next pass must
  // be offered a new mount, so a single timeout does not block the context. Three passes take 9 s,
  // well within the 300 s in which strikes add up.
  for (int strike = 1; strike <= 3; ++strike) {
    const auto mounted = dispatch("ext", "view", strike);
    ASSERT_EQ(mounted["kind"], "needsMount");
    app.advance(2s);
    EXPECT_TRUE(take("kelvo:iframe:unmount").empty());
    app.advance(1s);  // 3 s after the mount request, on the next tick
    EXPECT_EQ(
        take("kelvo:iframe:unmount"),
        (std::vector<json>{{{"extensionId", "ext"}, {"reason", "timeout"}, {"role", "view"}}}));
  }
  // The third strike in 300 s: degraded, announced after the unmount.
  EXPECT_EQ(app.ok("get_extension_runtime_snapshot")[0]["state"], "degraded");
  // A degraded context refuses the message with its strike count and does not ask for another
  // mount.
  EXPECT_EQ(dispatch("ext", "view", 4), (json{{"kind", "degraded"}, {"strikes", 3}}));
  EXPECT_EQ(take("kelvo:iframe:degraded").size(), 1u);
  app.advance(3600s);
  // After an hour the context is no longer held back, and a dispatch asks for a mount as it did at
  // first.
  EXPECT_EQ(dispatch("ext", "view", 5)["kind"], "needsMount");
}

TEST_F(RuntimeAppTest, AReportedTimeoutAndAForcedRemount) {
  app.page("main");
  dispatch("ext", "worker", 1);
  // Here the front end reports the timeout itself, with the token it was given. The clock does not
  // move, so the unmount that follows is not the ticker's.
  EXPECT_EQ(app.ok("iframe_mount_timeout_reported",
                   {{"extensionId", "ext"}, {"mountToken", 1}, {"role", "worker"}}),
            nullptr);
  EXPECT_EQ(take("kelvo:iframe:unmount").size(), 1u);
  EXPECT_EQ(app.ok("force_remount_worker", {{"extensionId", "ext"}, {"hasBackgroundMain", true}}),
            nullptr);
  // The mount protocol's events only: the start-up index fills announce themselves meanwhile.
  auto events = app.page("main").take_events();
  std::erase_if(events, [](const auto& event) { return !event.name.starts_with("kelvo:iframe:"); });
  ASSERT_EQ(events.size(), 2u);
  // The old frame is told to go before the new one is requested. The new mount has token 2, so a
  // late acknowledgement that still carries 1 would be stale.
  EXPECT_EQ(events[0].payload["reason"], "force-remount");
  EXPECT_EQ(events[1].payload,
            (json{{"extensionId", "ext"}, {"mountToken", 2}, {"role", "worker"}}));
}

TEST_F(RuntimeAppTest, RestoreMountsExactlyTheEnabledExtensionsWithABackgroundEntry) {
  install("one", {{"background", {{"main", "worker.js"}}}});
  install("two", {{"background", {{"main", "worker.js"}}}});
  // A background entry of spaces alone counts as none, so "blank" is left out just like "none",
  // which has no entry at all.
  install("blank", {{"background", {{"main", "  "}}}});
  install("none", json::object());
  install("off", {{"background", {{"main", "worker.js"}}}});
  app.ok("discover_extensions");
  app.ok("set_extension_enabled", {{"extensionId", "off"}, {"enabled", false}});
  // Drops everything announced during set-up, so the mounts counted below come from the restore.
  app.page("main").take_events();

  auto restored = app.ok("restore_workers").get<std::vector<std::string>>();
  // The reply's order is not part of the test, so it is sorted before the comparison.
  std::sort(restored.begin(), restored.end());
  EXPECT_EQ(restored, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(take("kelvo:iframe:mount").size(), 2u);
  // No ready acknowledgement was sent, yet a second restore mounts nothing: a context that is
  // still waiting for its frame is not mounted again.
  EXPECT_EQ(app.ok("restore_workers"), json::array());

  // Disabling forgets both contexts with one role-less unmount; enabling mounts again.
  app.ok("set_extension_enabled", {{"extensionId", "one"}, {"enabled", false}});
  EXPECT_EQ(take("kelvo:iframe:unmount"),
            (std::vector<json>{{{"extensionId", "one"}, {"reason", "uninstall"}}}));
  app.ok("set_extension_enabled", {{"extensionId", "one"}, {"enabled", true}});
  // Enabling mounts the background worker by itself, with no further `restore_workers` call.
  EXPECT_EQ(take("kelvo:iframe:mount").size(), 1u);
}

TEST_F(RuntimeAppTest, OnboardingHoldsBackAndReplaysToTheView) {
  install_guided();
  app.page("main");
  // Keeps the dispatched payload for comparison: the gate must deliver "setup" in its place first
  // and give back exactly this later.
  const json payload = {{"commandId", "run"}, {"args", {{"q", "x"}}}};
  EXPECT_EQ(dispatch("guided", "view", payload)["kind"], "needsMount");
  const auto delivered =
      app.ok("iframe_ready_ack", {{"extensionId", "guided"}, {"mountToken", 1}, {"role", "view"}});
  ASSERT_EQ(delivered.size(), 1u);
  // Only the command id is swapped for the onboarding command; the arguments pass through
  // unchanged.
  EXPECT_EQ(delivered[0]["payload"], (json{{"commandId", "setup"}, {"args", {{"q", "x"}}}}));
  // Delivering the setup command does not complete the onboarding. That takes the explicit command
  // below.
  EXPECT_EQ(app.ok("is_extension_onboarded", {{"extensionId", "guided"}}), false);
  // Clears the mount event of the first dispatch, which would otherwise pass the filter below and
  // be counted.
  take("kelvo:iframe:mount");

  // The view is ready: the replay goes out as a deliver event, with the payload as dispatched.
  EXPECT_EQ(app.ok("complete_extension_onboarding", {{"extensionId", "guided"}}), nullptr);
  // The onboarding's events only: the start-up index fills may announce themselves meanwhile.
  auto events = app.page("main").take_events();
  std::erase_if(events, [](const auto& event) {
    return !event.name.starts_with("kelvo:iframe:") && event.name != "kelvo:extension-onboarded";
  });
  ASSERT_EQ(events.size(), 2u);
  // The order matters: the front end learns that onboarding is done before the held command
  // arrives.
  EXPECT_EQ(events[0].name, "kelvo:extension-onboarded");
  EXPECT_EQ(events[0].payload, (json{{"extensionId", "guided"}}));
  EXPECT_EQ(events[1].name, "kelvo:iframe:deliver");
  EXPECT_EQ(
      events[1].payload,
      (json{{"extensionId", "guided"},
            {"role", "view"},
            {"messages", {{{"kind", "command"}, {"payload", payload}, {"source", "search"}}}}}));
  EXPECT_EQ(app.ok("is_extension_onboarded", {{"extensionId", "guided"}}), true);
  // Onboarded: commands pass unchanged; after a reset they are gated again.
  EXPECT_EQ(dispatch("guided", "view", payload)["messages"][0]["payload"], payload);
  EXPECT_EQ(app.ok("reset_extension_onboarding", {{"extensionId", "guided"}}), nullptr);
  EXPECT_EQ(app.ok("is_extension_onboarded", {{"extensionId", "guided"}}), false);
  // The gate looks at the onboarding state on each dispatch. The view is still ready, so the
  // swapped command comes back at once and needs no new mount.
  EXPECT_EQ(dispatch("guided", "view", payload)["messages"][0]["payload"]["commandId"], "setup");
}

TEST_F(RuntimeAppTest, ACompletionWithTheViewDormantMountsItForTheReplay) {
  install_guided();
  app.page("main");
  // The command is sent to the worker, but its replay goes to the view, which has not been mounted
  // yet.
  dispatch("guided", "worker", json{{"commandId", "run"}});
  app.page("main").take_events();
  app.ok("complete_extension_onboarding", {{"extensionId", "guided"}});
  // A view that is not ready cannot take a deliver event, so completing the onboarding requests a
  // mount and the replay waits in the queue for the acknowledgement.
  EXPECT_EQ(take("kelvo:iframe:mount"),
            (std::vector<json>{{{"extensionId", "guided"}, {"mountToken", 1}, {"role", "view"}}}));
  const auto delivered =
      app.ok("iframe_ready_ack", {{"extensionId", "guided"}, {"mountToken", 1}, {"role", "view"}});
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["payload"], (json{{"commandId", "run"}}));
}

TEST_F(RuntimeAppTest, BadArgumentsAndExtensionPagesAreRefusedBeforeAnythingHappens) {
  // One fault per row: a role in the wrong case, a kind in the wrong case, a message without a
  // payload and an id that is not a string. Role and kind have to match exactly.
  const json refused[] = {
      {{"extensionId", "ext"},
       {"role", "VIEW"},
       {"message", {{"kind", "command"}, {"payload", 1}, {"source", "search"}}}},
      {{"extensionId", "ext"},
       {"role", "view"},
       {"message", {{"kind", "Command"}, {"payload", 1}, {"source", "search"}}}},
      {{"extensionId", "ext"},
       {"role", "view"},
       {"message", {{"kind", "command"}, {"source", "search"}}}},
      {{"extensionId", 1},
       {"role", "view"},
       {"message", {{"kind", "command"}, {"payload", 1}, {"source", "search"}}}},
  };
  for (const auto& args : refused)
    EXPECT_FALSE(app.invoke("main", "dispatch_to_extension", args)) << args;
  // The token is 2 to the power of 64, one more than an unsigned 64-bit integer can hold, so it is
  // written as JSON text and not as a C++ number.
  EXPECT_FALSE(app.invoke(
      "main", "iframe_ready_ack",
      json::parse(R"({"extensionId":"ext","mountToken":18446744073709551616,"role":"view"})")));
  // A negative token is refused and does not wrap round to a large positive one.
  EXPECT_FALSE(app.invoke("main", "iframe_ready_ack",
                          {{"extensionId", "ext"}, {"mountToken", -1}, {"role", "view"}}));
  // A dispatch that got through would have listed "ext" here, so the empty snapshot shows that the
  // refused calls created no context.
  EXPECT_EQ(app.ok("get_extension_runtime_snapshot"), json::array());

  // These arguments are well formed, so the refusal that follows depends on the calling page
  // alone.
  const json args = {{"extensionId", "ext"},
                     {"role", "view"},
                     {"message", {{"kind", "command"}, {"payload", 1}, {"source", "search"}}}};
  auto from_extension =
      app.invoke_from("main", "kelvo-extension://ext/index.html", "dispatch_to_extension", args);
  ASSERT_FALSE(from_extension);
  EXPECT_EQ(from_extension.error(), "Command dispatch_to_extension not allowed by ACL");
  EXPECT_EQ(app.ok("get_extension_runtime_snapshot"), json::array());
}

}  // namespace
}  // namespace kelvo
