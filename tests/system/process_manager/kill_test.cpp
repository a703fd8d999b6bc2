// Killing: the protection rule and the answer's order with a fake killer;
// real children signalled through their pidfds.

#include <gtest/gtest.h>
#include <signal.h>

#include "kelvo/base/json.h"

#include "children.h"
#include "kelvo/process_manager/process_manager.h"

namespace kelvo::process_manager {
namespace {

// Covers killing at three levels: kill_all against a recording fake, targets_from_snapshot on
// hand-made rows, and kill on real processes. FakeKiller logs each pid with its force flag and
// answers with `failure`, where an empty optional means success. The protection rule can thus be
// checked both by the result and by which calls got through.
class FakeKiller final : public ProcessKiller {
 public:
  std::optional<std::string> kill(std::uint32_t pid, bool force) override {
    calls.push_back({pid, force});
    return failure;
  }
  std::vector<std::pair<std::uint32_t, bool>> calls;
  std::optional<std::string> failure;
};

TEST(KillAll, RefusesProtectedUnlessConfirmedAndKeepsRequestOrder) {
  // Pid 6 is protected and asked for twice, so the answers also show that duplicates are handled
  // one by one and not merged.
  const std::vector<KillTarget> targets = {{5, false}, {6, true}, {7, false}, {6, true}};
  FakeKiller killer;
  auto result = kill_all(killer, targets, true, false);
  EXPECT_EQ(result.killed, (std::vector<std::uint32_t>{5, 7}));
  ASSERT_EQ(result.failed.size(), 2u);
  EXPECT_EQ(result.failed[0].error, "refused: protected process requires explicit confirmation");
  // Refused targets must not reach the killer at all: of four requests only 5 and 7 are logged,
  // each with force set.
  EXPECT_EQ(killer.calls, (std::vector<std::pair<std::uint32_t, bool>>{{5, true}, {7, true}}));

  FakeKiller confirmed;
  EXPECT_EQ(kill_all(confirmed, targets, false, true).killed,
            (std::vector<std::uint32_t>{5, 6, 7, 6}));

  FakeKiller failing;
  failing.failure = "nope";
  // Killer errors and refusals share one list in request order, so 5, 6, 7, 6 come back
  // interleaved and not grouped by cause.
  result = kill_all(failing, targets, false, false);
  EXPECT_TRUE(result.killed.empty());
  const kelvo::Json json = result;
  EXPECT_EQ(json, kelvo::Json::parse(R"({"killed":[],"failed":[{"pid":5,"error":"nope"},
      {"pid":6,"error":"refused: protected process requires explicit confirmation"},
      {"pid":7,"error":"nope"},
      {"pid":6,"error":"refused: protected process requires explicit confirmation"}]})"));
  FakeKiller idle;
  EXPECT_EQ(kelvo::Json(kill_all(idle, {}, false, false)),
            kelvo::Json::parse(R"({"killed":[],"failed":[]})"));
}

TEST(TargetsFromSnapshot, UnknownPidsAreNotProtected) {
  const std::vector<RawProcess> rows = {{1, "init", 0, 0, "/sbin/init", "root", 0},
                                        {50, "sleep", 0, 0, "/usr/bin/sleep", "root", 1}};
  // Pid 999 has no row and still yields a target, which keeps the output aligned with the request
  // by index.
  const auto targets = targets_from_snapshot({50, 1, 999, 1}, rows, ProcessPlatform::Linux);
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_FALSE(targets[0].is_protected);
  EXPECT_TRUE(targets[1].is_protected);
  EXPECT_FALSE(targets[2].is_protected);
  EXPECT_TRUE(targets[3].is_protected);
}

TEST(Kill, PidsThatNameNoSingleProcessAreNeverSignalled) {
  for (bool confirmed : {false, true}) {
    // As a signed 32-bit pid, 4294967295 would be -1, and kill(2) reads 0 and -1 as groups of
    // processes. These must be refused before any conversion.
    auto result = kill({0, 1, 2147483648u, 4294967295u}, true, confirmed);
    EXPECT_TRUE(result.killed.empty());
    ASSERT_EQ(result.failed.size(), 4u);
    EXPECT_EQ(result.failed[0].error, "process 0 not found");
    // Confirmation lifts only the refusal. The signal itself is then expected to fail, so the test
    // has to run as a user who may not signal pid 1.
    EXPECT_EQ(result.failed[1].error,
              confirmed ? "failed to signal process 1"
                        : "refused: protected process requires explicit confirmation");
    EXPECT_EQ(result.failed[2].error, "process 2147483648 not found");
    EXPECT_EQ(result.failed[3].error, "process 4294967295 not found");
  }
}

TEST(Kill, TermIsDeliveredEvenWhenIgnoredAndForceEndsIt) {
  platform::ProcessReactor reactor;
  // The trap is set before the echo, so a shell that has printed is already ignoring TERM.
  testing::Child stubborn(reactor, "trap '' TERM; echo ready; while :; do sleep 1; done");
  const auto pid = static_cast<std::uint32_t>(stubborn.pid());
  auto result = kill({pid}, false, false);
  // A pid counts as killed once the signal is delivered, whether or not the process ends.
  EXPECT_EQ(result.killed, std::vector<std::uint32_t>{pid});
  EXPECT_FALSE(stubborn.ended_yet());
  EXPECT_EQ(::kill(stubborn.pid(), 0), 0);  // still alive

  result = kill({pid}, true, false);
  EXPECT_EQ(result.killed, std::vector<std::uint32_t>{pid});
  // Waiting for the end matters for the next step: an unreaped child would still hold its pid.
  EXPECT_EQ(stubborn.wait_end().signal, SIGKILL);
  // Reaped now: the same number names no process of ours.
  result = kill({pid}, true, false);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].error, "process " + std::to_string(pid) + " not found");
}

}  // namespace
}  // namespace kelvo::process_manager
