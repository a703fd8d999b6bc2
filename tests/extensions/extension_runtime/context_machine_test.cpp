/*
 * Plays tables of timed steps against a ContextMachine and checks both the answer to each step and
 * the state it leaves behind. Each scenario gets a new machine, run turns a step into one call and
 * its result into text, and state_of then reads the snapshot for comparison. Times are handed in
 * with each call, so nothing waits and a limit can be tested on either side of its exact value.
 * The steps of a scenario build on each other: tokens start at 1 and strikes and queued messages
 * carry over. Two further tests cover token counting and the mailbox after a time-out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/extension_runtime/context.h"
#include "kelvo/extension_runtime/wire.h"

namespace kelvo::extension_runtime {
namespace {

using namespace std::chrono_literals;

// Enqueue and Warm make the same call and differ only in message kind. Timeout reports an expired
// mount to the machine, while Tick only asks which mounts have expired.
enum class Op { Enqueue, Warm, Ack, Unmount, Timeout, Removed, Mount, Tick };

// One operation at `at` seconds on a synthetic monotonic clock, with the
// result and the context's state afterwards ("state/mailbox", "-" unknown).
struct Step {
  Op op;
  double at;
  // Read by Ack and Timeout only; the other operations ignore it and carry 0.
  std::uint64_t token;
  std::string result;
  std::string state;
};

struct Scenario {
  const char* name;
  ContextRole role;
  std::vector<Step> steps;
};

// The cast cuts off fractions of a clock tick, so 2.999 stays below 3 and tests the near side of a
// limit.
TimePoint at(double seconds) {
  return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
}

std::string describe(const DispatchOutcome& outcome) { return kelvo::Json(outcome).dump(); }

// A dormant extension still has an entry and gives "dormant/0"; "-" appears only when there is no
// entry, as before the first message or after removal.
std::string state_of(const ContextMachine& machine, const std::string& id) {
  for (const auto& entry : machine.snapshot_entries())
    if (entry.extension_id == id) return entry.state + "/" + std::to_string(entry.mailbox_len);
  return "-";
}

// The step's position in its scenario serves as the message payload. That makes delivery order
// visible: messages queued by steps 0, 1 and 2 must come back as "[0,1,2]".
std::string run(ContextMachine& machine, const Step& step, int index) {
  const std::string id = "ext";
  switch (step.op) {
    case Op::Enqueue:
    case Op::Warm: {
      PendingMessage message{
          step.op == Op::Warm ? MessageKind::PredictiveWarm : MessageKind::Command, index,
          TriggerSource::Search};
      return describe(machine.enqueue(id, std::move(message), at(step.at)));
    }
    case Op::Ack: {
      kelvo::Json payloads = kelvo::Json::array();
      // A stale or repeated token yields no messages and shows as "[]", so a late acknowledgement
      // cannot be mistaken for a delivery.
      for (auto& m : machine.on_ready_ack(id, step.token, at(step.at)))
        payloads.push_back(m.payload);
      return payloads.dump();
    }
    case Op::Unmount:
      machine.on_unmount_ack(id);
      return "";
    case Op::Timeout: {
      // A token that is not the current mount's gives 0 strikes and leaves the state alone.
      const auto outcome = machine.on_mount_timeout(id, step.token, at(step.at));
      return std::to_string(outcome.strikes) + (outcome.became_degraded ? " degraded" : "");
    }
    case Op::Removed:
      return machine.on_extension_removed(id) ? "true" : "false";
    case Op::Mount: {
      // No token comes back when the context is ready or degraded. This holds even at 5000 s,
      // after a cooldown that ended at 3900 s: there it is an enqueue that mounts again.
      const auto token = machine.transition_dormant_to_mounting(id, at(step.at));
      return token ? std::to_string(*token) : "none";
    }
    case Op::Tick: {
      // A tick handles the two lists differently. An idle view is already dormant when the tick
      // returns, but a timed-out mount is only listed and stays mounting until on_mount_timeout is
      // called with its token.
      const auto actions = machine.tick(at(step.at));
      std::string out = "idle " + std::to_string(actions.idle_unmounts.size());
      for (const auto& [_, token] : actions.mount_timeouts)
        out += " timeout " + std::to_string(token);
      return out;
    }
  }
  return "";
}

// Compared with the dumped outcome character by character, so key order and the lack of spaces
// matter.
const char* kNeeds1 = R"({"kind":"needsMount","mountToken":1})";
const char* kNeeds2 = R"({"kind":"needsMount","mountToken":2})";
const char* kWait = R"({"kind":"mountingWaitForReady"})";

// Limits are tested at their edges. A strike exactly 300 s old still counts: time-outs at 0, 100
// and 300 make three and degrade the context, while at 301 the first has dropped out and the count
// is 2. The cooldown lasts 3600 s from the third strike, so 300 + 3600 = 3900 mounts and 3899.9 is
// refused. View idleness runs from the acknowledgement, not the message: ready at 10 means
// unmounted at 130.
const Scenario kScenarios[] = {
    {"queued messages arrive in order on the current token",
     ContextRole::Worker,
     {{Op::Enqueue, 0, 0, kNeeds1, "mounting/1"},
      {Op::Enqueue, 1, 0, kWait, "mounting/2"},
      {Op::Enqueue, 2, 0, kWait, "mounting/3"},
      {Op::Ack, 2.5, 1, "[0,1,2]", "ready/0"},
      {Op::Ack, 2.6, 1, "[]", "ready/0"},
      {Op::Enqueue, 3, 0,
       R"({"kind":"readyDeliverNow","messages":[{"kind":"command","payload":5,"source":"search"}]})",
       "ready/0"},
      {Op::Warm, 4, 0, R"({"kind":"readyDeliverNow","messages":[]})", "ready/0"}}},
    {"predictiveWarm mounts but is never queued",
     ContextRole::View,
     {{Op::Warm, 0, 0, kNeeds1, "mounting/0"},
      {Op::Warm, 1, 0, kWait, "mounting/0"},
      {Op::Ack, 1, 1, "[]", "ready/0"}}},
    {"a stale acknowledgement leaves the mount to time out",
     ContextRole::Worker,
     {{Op::Enqueue, 0, 0, kNeeds1, "mounting/1"},
      {Op::Timeout, 3, 1, "1", "dormant/0"},
      {Op::Enqueue, 4, 0, kNeeds2, "mounting/1"},
      {Op::Ack, 5, 1, "[]", "mounting/1"},
      {Op::Timeout, 6, 1, "0", "mounting/1"},
      {Op::Tick, 6.999, 0, "idle 0", "mounting/1"},
      {Op::Tick, 7, 0, "idle 0 timeout 2", "mounting/1"},
      {Op::Timeout, 7, 2, "2", "dormant/0"}}},
    {"time-outs at 0, 100 and 300 s degrade until 3900 s",
     ContextRole::Worker,
     {{Op::Mount, 0, 0, "1", "mounting/0"},
      {Op::Timeout, 0, 1, "1", "dormant/0"},
      {Op::Mount, 100, 0, "2", "mounting/0"},
      {Op::Timeout, 100, 2, "2", "dormant/0"},
      {Op::Enqueue, 300, 0, R"({"kind":"needsMount","mountToken":3})", "mounting/1"},
      {Op::Timeout, 300, 3, "3 degraded", "degraded/0"},
      {Op::Enqueue, 3899.9, 0, R"({"kind":"degraded","strikes":3})", "degraded/0"},
      {Op::Mount, 5000, 0, "none", "degraded/0"},
      {Op::Enqueue, 3900, 0, R"({"kind":"needsMount","mountToken":4})", "mounting/1"},
      // The strike count started again from zero.
      {Op::Timeout, 3900, 4, "1", "dormant/0"}}},
    {"a first time-out 301 s old no longer counts",
     ContextRole::Worker,
     {{Op::Mount, 0, 0, "1", "mounting/0"},
      {Op::Timeout, 0, 1, "1", "dormant/0"},
      {Op::Mount, 100, 0, "2", "mounting/0"},
      {Op::Timeout, 100, 2, "2", "dormant/0"},
      {Op::Mount, 301, 0, "3", "mounting/0"},
      {Op::Timeout, 301, 3, "2", "dormant/0"}}},
    {"unmount acknowledgements",
     ContextRole::Worker,
     {{Op::Unmount, 0, 0, "", "-"},
      {Op::Enqueue, 0, 0, kNeeds1, "mounting/1"},
      {Op::Unmount, 1, 0, "", "dormant/0"},
      {Op::Ack, 1, 1, "[]", "dormant/0"},
      {Op::Enqueue, 2, 0, kNeeds2, "mounting/1"},
      {Op::Removed, 2, 0, "true", "-"},
      {Op::Removed, 2, 0, "false", "-"},
      {Op::Ack, 2, 2, "[]", "-"},
      {Op::Timeout, 2, 2, "0", "-"}}},
    {"an unmounted degraded context mounts again at once",
     ContextRole::Worker,
     {{Op::Mount, 0, 0, "1", "mounting/0"},
      {Op::Timeout, 0, 1, "1", "dormant/0"},
      {Op::Mount, 0, 0, "2", "mounting/0"},
      {Op::Timeout, 0, 2, "2", "dormant/0"},
      {Op::Mount, 0, 0, "3", "mounting/0"},
      {Op::Timeout, 0, 3, "3 degraded", "degraded/0"},
      {Op::Unmount, 1, 0, "", "dormant/0"},
      {Op::Enqueue, 1, 0, R"({"kind":"needsMount","mountToken":4})", "mounting/1"}}},
    {"a view idle for 120 s is unmounted by a tick",
     ContextRole::View,
     {{Op::Enqueue, 0, 0, kNeeds1, "mounting/1"},
      {Op::Tick, 2.999, 0, "idle 0", "mounting/1"},
      {Op::Tick, 3, 0, "idle 0 timeout 1", "mounting/1"},
      {Op::Ack, 10, 1, "[0]", "ready/0"},
      {Op::Tick, 129.9, 0, "idle 0", "ready/0"},
      {Op::Tick, 130, 0, "idle 1", "dormant/0"}}},
    {"a worker is never unmounted for idleness",
     ContextRole::Worker,
     {{Op::Mount, 0, 0, "1", "mounting/0"},
      {Op::Ack, 0, 1, "[]", "ready/0"},
      {Op::Tick, 100000, 0, "idle 0", "ready/0"},
      {Op::Mount, 100000, 0, "none", "ready/0"}}},
};

TEST(ContextMachine, Scenarios) {
  for (const auto& scenario : kScenarios) {
    // The configuration has to match the role, since idle unmounting applies to views and not to
    // workers.
    ContextMachine machine(scenario.role == ContextRole::View ? ContextMachineConfig::view()
                                                              : ContextMachineConfig::worker(),
                           scenario.role);
    int index = 0;
    for (const auto& step : scenario.steps) {
      SCOPED_TRACE(std::string(scenario.name) + ", step " + std::to_string(index));
      EXPECT_EQ(run(machine, step, index), step.result);
      EXPECT_EQ(state_of(machine, "ext"), step.state);
      // Counts steps of every kind, so a payload equals the step number shown in the failure
      // trace.
      ++index;
    }
  }
}

TEST(ContextMachine, TokensCountPerMachineAndSnapshotsNameTheRole) {
  ContextMachine worker(ContextMachineConfig::worker(), ContextRole::Worker);
  ContextMachine view(ContextMachineConfig::view(), ContextRole::View);
  EXPECT_EQ(worker.transition_dormant_to_mounting("a", at(0)), 1u);
  EXPECT_EQ(view.transition_dormant_to_mounting("a", at(0)), 1u);
  // The second extension on the same machine gets 2, so tokens are numbered across extensions,
  // while the view machine above began its own count at 1.
  EXPECT_EQ(worker.transition_dormant_to_mounting("b", at(0)), 2u);
  const auto rows = view.snapshot_entries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].role, ContextRole::View);
}

TEST(ContextMachine, ATimedOutMountDropsItsMailbox) {
  ContextMachine machine(ContextMachineConfig::worker(), ContextRole::Worker);
  // The first message starts the mount with token 1 and the other 999 wait behind it.
  for (int i = 0; i < 1000; ++i)
    machine.enqueue("ext", {MessageKind::Command, std::string(1000, 'x'), TriggerSource::Timer},
                    at(0));
  EXPECT_EQ(machine.snapshot_entries()[0].mailbox_len, 1000u);
  EXPECT_EQ(machine.on_mount_timeout("ext", 1, at(3)).strikes, 1u);
  // The entry outlives the time-out, so row 0 still exists and only its messages are gone.
  EXPECT_EQ(machine.snapshot_entries()[0].mailbox_len, 0u);
}

}  // namespace
}  // namespace kelvo::extension_runtime
