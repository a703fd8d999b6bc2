/*
 * Checks how commands are held back until an extension's onboarding is done, first in parts and
 * then as a whole. decide picks the messages to intercept, StashRegistry keeps the original
 * dispatch, and dispatch_to_extension_inner joins both to a real runtime manager. An intercepted
 * command takes two paths: the original goes to the stash, and a copy that names the onboarding
 * command goes to the mailbox. The flow tests therefore look at both ends, by taking from the
 * stash and by acknowledging the mount to receive the mailbox.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_runtime/extension_runtime.h"
#include "kelvo/onboarding_intercept/onboarding_intercept.h"

namespace kelvo::onboarding_intercept {
namespace {

using namespace std::chrono_literals;
using extension_runtime::EventEmitter;
using extension_runtime::ExtensionRuntimeManager;
using extension_runtime::NeedsMount;
using json = kelvo::Json;

// Keeps event names and discards payloads, as these tests only ask whether a mount was announced.
class RecordingEmitter final : public EventEmitter {
 public:
  void emit_json(std::string event, json) override { names.push_back(std::move(event)); }
  std::vector<std::string> names;
};

TEST(OnboardingGate, DecideInterceptsOnlyUserStartedCommandsOfDeclaringExtensions) {
  struct Case {
    MessageKind kind;
    TriggerSource source;
    std::optional<std::string> onboarding;
    bool onboarded;
    bool intercepted;
  };
  // The first four rows are intercepted, one for each user-started source. The later rows each
  // change one condition of such a row: already onboarded, no onboarding command declared, a
  // source the user did not start, or a kind other than Command.
  const Case cases[] = {
      {MessageKind::Command, TriggerSource::Search, "setup", false, true},
      {MessageKind::Command, TriggerSource::Argument, "setup", false, true},
      {MessageKind::Command, TriggerSource::Deeplink, "setup", false, true},
      {MessageKind::Command, TriggerSource::UserHighlight, "setup", false, true},
      {MessageKind::Command, TriggerSource::Search, "setup", true, false},
      {MessageKind::Command, TriggerSource::Search, std::nullopt, false, false},
      {MessageKind::Command, TriggerSource::Schedule, "setup", false, false},
      {MessageKind::Command, TriggerSource::Timer, "setup", false, false},
      {MessageKind::Command, TriggerSource::Notification, "setup", false, false},
      {MessageKind::Command, TriggerSource::Invoke, "setup", false, false},
      {MessageKind::Action, TriggerSource::Search, "setup", false, false},
      {MessageKind::ViewSubmit, TriggerSource::Search, "setup", false, false},
      {MessageKind::ViewSearch, TriggerSource::Search, "setup", false, false},
      {MessageKind::PredictiveWarm, TriggerSource::Search, "setup", false, false},
  };
  for (const auto& c : cases) {
    const auto decision =
        decide("ext", {c.kind, json{{"commandId", "run"}}, c.source}, c.onboarding, c.onboarded);
    EXPECT_EQ(decision.has_value(), c.intercepted)
        << extension_runtime::name_of(c.kind) << " " << extension_runtime::name_of(c.source);
    if (decision) {
      EXPECT_EQ(decision->onboarding_command, "setup");
      // The stash gets the command as it was sent, still "run" and not "setup", so it can be told
      // apart from the onboarding command.
      EXPECT_EQ(decision->stashed.payload, (json{{"commandId", "run"}}));
      EXPECT_EQ(decision->stashed.source, c.source);
    }
  }
}

// put returns true when it replaces an earlier dispatch for the same extension. take removes what
// it returns, so a second take finds nothing.
TEST(OnboardingGate, StashKeepsTheLatestDispatchPerExtension) {
  StashRegistry stash;
  EXPECT_FALSE(stash.put({"a", MessageKind::Command, 1, TriggerSource::Search}));
  EXPECT_TRUE(stash.put({"a", MessageKind::Command, 2, TriggerSource::Search}));
  EXPECT_FALSE(stash.put({"b", MessageKind::Command, 3, TriggerSource::Search}));
  stash.drop_for("b");
  EXPECT_FALSE(stash.take("b"));
  EXPECT_EQ(stash.take("a")->payload, 2);
  EXPECT_FALSE(stash.take("a"));
}

// Wires the gate to a manager on a manual clock, with lookups the tests control: only the id
// "declares" has an onboarding command, and the onboarded flag answers for every extension.
class DispatchFlowTest : public ::testing::Test {
 protected:
  DispatchOutcome dispatch(PendingMessage message, ContextRole role = ContextRole::View) {
    return dispatch_to_extension_inner(
        manager, emitter,
        [this](const std::string& id) -> std::optional<std::string> {
          if (id == "declares") return "setup";
          return std::nullopt;
        },
        [this](const std::string&) {
          // Counted so that a test can prove the lookup was skipped, not merely that its answer
          // had no effect.
          ++onboarded_checks;
          return onboarded;
        },
        stash, target, std::move(message), role, manager.now());
  }
  // Acknowledges in the view role, which is also the default of dispatch. A message dispatched as
  // a worker would not be delivered here.
  std::vector<extension_runtime::PendingMessage> ack(std::uint64_t token) {
    return manager.on_ready_ack(target, token, ContextRole::View, manager.now());
  }

  ExtensionRuntimeManager manager{std::make_shared<ManualClock>()};
  RecordingEmitter emitter;
  StashRegistry stash;
  std::string target = "declares";
  bool onboarded = false;
  int onboarded_checks = 0;
};

TEST_F(DispatchFlowTest, AnInterceptedCommandRunsTheOnboardingCommandAndIsHeldBack) {
  const json payload{{"commandId", "run"}, {"args", {{"q", "x"}}}};
  const auto outcome = dispatch({MessageKind::Command, payload, TriggerSource::Search});
  ASSERT_TRUE(std::holds_alternative<NeedsMount>(outcome));
  EXPECT_EQ(emitter.names, std::vector<std::string>{"kelvo:iframe:mount"});
  // A second one replaces the first in the stash; both go on as the onboarding command.
  dispatch({MessageKind::Command, json{{"commandId", "other"}}, TriggerSource::Deeplink});
  const auto delivered = ack(1);
  ASSERT_EQ(delivered.size(), 2u);
  // Only commandId is swapped; the arguments of the original command travel on with it.
  EXPECT_EQ(delivered[0].payload, (json{{"commandId", "setup"}, {"args", {{"q", "x"}}}}));
  EXPECT_EQ(delivered[1].payload, (json{{"commandId", "setup"}}));
  EXPECT_EQ(stash.take("declares")->payload, (json{{"commandId", "other"}}));
}

TEST_F(DispatchFlowTest, APayloadThatIsNoObjectIsHeldBackButGoesOnUnchanged) {
  // None of these payloads has a commandId to replace. Taking from the stash in each round empties
  // it, so every check sees its own payload and not an older one.
  for (const json& payload : {json(nullptr), json("text"), json::array({1})}) {
    dispatch({MessageKind::Command, payload, TriggerSource::Search});
    EXPECT_EQ(stash.take("declares")->payload, payload);
  }
  const auto delivered = ack(1);
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[1].payload, "text");
}

TEST_F(DispatchFlowTest, OnboardedOrUndeclaredExtensionsPassUnchanged) {
  onboarded = true;
  dispatch({MessageKind::Command, json{{"commandId", "run"}}, TriggerSource::Search});
  EXPECT_EQ(onboarded_checks, 1);
  target = "plain";
  dispatch({MessageKind::Command, json{{"commandId", "run"}}, TriggerSource::Search});
  // No declaration: the table is not asked at all.
  EXPECT_EQ(onboarded_checks, 1);
  EXPECT_FALSE(stash.take("plain"));
  EXPECT_FALSE(stash.take("declares"));
  // Token 2, because the mount for "declares" already used token 1 on the same view machine.
  EXPECT_EQ(ack(2).at(0).payload, (json{{"commandId", "run"}}));
}

}  // namespace
}  // namespace kelvo::onboarding_intercept
