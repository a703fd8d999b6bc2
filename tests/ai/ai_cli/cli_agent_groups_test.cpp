// The claude and agy turns against agents that resist: one that ignores
// SIGTERM and keeps printing, one that closes its output and hangs, one that
// exits leaving a child on its pipes, and floods without a line feed on
// either stream. Whatever the agent does, its whole group goes with the
// turn, nothing is left in /proc, and nothing more reaches the run.

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "temp_directory.h"
#include "turn_rig.h"

namespace kelvo::ai_cli {
namespace {

using namespace turn_rig;
using kelvo::testing::TempDir;

constexpr const char* kGroupEngines[] = {"claude", "google"};

CliTurnInputs resisting_agent_turn(const TempDir& dir, const char* engine,
                                   const std::string& script) {
  const auto agent = dir / "agent";
  std::ofstream(agent) << "#!/bin/bash\necho $$ > agent.pid\n" << script;
  ::chmod(agent.c_str(), 0755);
  CliTurnInputs inputs;
  inputs.provider_id = engine;
  inputs.config.connection_mode = "cli";
  inputs.config.cli_binary_path = agent.string();
  ai_types::ChatMessage message;
  message.role = "user";
  message.content = "go";
  inputs.messages = {message};
  std::filesystem::create_directories(dir / "cli-workspace");
  inputs.workspace_dir = dir / "cli-workspace";
  return inputs;
}

// Waits for a file the agent writes (a process's progress has no event to wait on).
pid_t wait_for_pid_file(const std::filesystem::path& path) {
  for (int i = 0; i < 12'000; ++i) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// Neither running nor a zombie, in the agent's group or as its child: the
// group has no member left (ESRCH) and, adopting the orphans, we reap any
// the agent left unreaped.
void expect_nothing_left(pid_t agent) {
  int status = 0;
  while (::waitpid(-agent, &status, 0) > 0 || errno == EINTR) {
  }
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(::kill(-agent, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the agent's group " << agent << " lives on";
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(agent)));
}

class CliAgentGroupsTest : public ::testing::Test {
 protected:
  // Orphans come to us rather than to an init that may not reap them.
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Abandoned from its own callback, at the third line: that is the last
// event; the agent ignores SIGTERM and would print on for ever.
TEST_F(CliAgentGroupsTest, AnAgentIgnoringSigtermThatPrintsOnGetsNoFurtherEvent) {
  const std::string script =
      "trap '' TERM\nsleep 1000 &\necho $! > grandchild.pid\n"
      "for ((i = 0; ; i++)); do echo \"line $i\"; done\n";
  for (const char* engine : kGroupEngines) {
    for (const bool drop : {false, true}) {
      SCOPED_TRACE(std::string(engine) + (drop ? ", dropped" : ", cancelled"));
      TempDir dir;
      const auto inputs = resisting_agent_turn(dir, engine, script);
      TurnRig rig;
      int seen = 0;
      auto outcome = rig.start(inputs, [&](const ai_types::ChatStreamEventPayload&) {
        if (++seen != 3) return;
        if (drop)
          rig.drop_turn();
        else
          rig.turn().cancel();
      });
      ASSERT_EQ(outcome.wait_for(std::chrono::seconds(120)), std::future_status::ready);
      const Outcome result = outcome.get();
      EXPECT_EQ(result.events, (Payloads{token("line 0\n"), token("line 1\n"), token("line 2\n")}));
      EXPECT_EQ(result.failure, "The CLI turn was cancelled");
      const pid_t agent = wait_for_pid_file(*inputs.workspace_dir / "agent.pid");
      ASSERT_GT(agent, 0);
      expect_nothing_left(agent);
    }
  }
}

// The agent's output has ended but the agent has not: the turn waits for
// its exit, and a cancel ends that wait and the agent with its child.
TEST_F(CliAgentGroupsTest, AnAgentThatClosedItsOutputAndHangsGoesWithTheCancel) {
  const std::string script =
      "echo started\nsleep 1000 > /dev/null 2>&1 &\necho $! > grandchild.pid\n"
      "exec 1>&- 2>&-\ntouch closed\nexec sleep 1000\n";
  for (const char* engine : kGroupEngines) {
    SCOPED_TRACE(engine);
    TempDir dir;
    const auto inputs = resisting_agent_turn(dir, engine, script);
    TurnRig rig;
    // The cancel comes once the line has reached the run: a line still in
    // the pipe when the turn is cancelled is rightly never delivered.
    std::promise<void> started;
    bool seen = false;
    auto outcome = rig.start(inputs, [&](const ai_types::ChatStreamEventPayload&) {
      if (!std::exchange(seen, true)) started.set_value();
    });
    const pid_t agent = wait_for_pid_file(*inputs.workspace_dir / "agent.pid");
    ASSERT_GT(agent, 0);
    for (int i = 0; i < 12'000 && !std::filesystem::exists(*inputs.workspace_dir / "closed"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_NE(outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    rig.turn().cancel();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Outcome result = outcome.get();
    EXPECT_EQ(result.events, (Payloads{token("started\n")}));
    EXPECT_EQ(result.failure, "The CLI turn was cancelled");
    expect_nothing_left(agent);
  }
}

// A child the agent leaves behind holds its output open: the turn ends with
// the agent all the same, and the child goes with its group.
TEST_F(CliAgentGroupsTest, AnAgentThatExitsLeavingAChildOnItsPipesEndsTheTurn) {
  const std::vector<std::pair<std::string, Outcome>> cases = {
      {"sleep 1000 &\necho $! > grandchild.pid\necho done\nexit 0\n",
       {{token("done\n"), kDone}, std::nullopt}},
      {"(sleep 2; echo late; sleep 1000) &\necho $! > grandchild.pid\necho failed >&2\nexit 4\n",
       {{error("failed")}, "failed"}},
  };
  for (const char* engine : kGroupEngines) {
    for (const auto& [script, expected] : cases) {
      SCOPED_TRACE(std::string(engine) + ": " + script);
      TempDir dir;
      const auto inputs = resisting_agent_turn(dir, engine, script);
      TurnRig rig;
      auto outcome = rig.start(inputs);
      ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready)
          << "the turn waits for the child the agent left";
      const Outcome result = outcome.get();
      EXPECT_EQ(result.events, expected.events);
      EXPECT_EQ(result.failure, expected.failure);
      expect_nothing_left(wait_for_pid_file(*inputs.workspace_dir / "agent.pid"));
    }
  }
}

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Output without a line feed, endless on the output stream or a GiB on the
// error stream, and a line nested 100,000 deep: each turn ends with its
// answer, in bounded memory, and the agent's group goes.
TEST_F(CliAgentGroupsTest, FloodsAndDeepLinesEndTheTurnInBoundedMemory) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string cap_error = "A line of CLI output is longer than the 8 MiB limit";
  const std::vector<std::pair<std::string, Outcome>> cases = {
      {"echo before\nyes x | tr -d '\\n'\n", {{token("before\n"), error(cap_error)}, cap_error}},
      {"head -c 1073741824 /dev/zero | tr '\\0' e >&2\nexit 3\n",
       {{error(std::string(64 << 10, 'e'))}, std::string(64 << 10, 'e')}},
      {"python3 -c \"print('[' * 100000 + ']' * 100000)\"\n", {{token(deep + "\n"), kDone}, {}}},
  };
  const long peak_before = peak_resident_kib();
  for (const char* engine : kGroupEngines) {
    for (const auto& [script, expected] : cases) {
      SCOPED_TRACE(std::string(engine) + ": " + script.substr(0, 40));
      TempDir dir;
      const auto inputs = resisting_agent_turn(dir, engine, script);
      TurnRig rig;
      const Outcome result = rig.run(inputs);
      EXPECT_EQ(result.events, expected.events);
      EXPECT_EQ(result.failure, expected.failure);
      expect_nothing_left(wait_for_pid_file(*inputs.workspace_dir / "agent.pid"));
    }
  }
  // A few times the line cap, not the GiB. The sanitizers' quarantine and
  // redzones keep freed memory resident, so the bound holds for the plain
  // build only.
#ifndef KELVO_SANITIZED_PRODUCT
  EXPECT_LT(peak_resident_kib() - peak_before, 128 * 1024);
#else
  (void)peak_before;
#endif
}

}  // namespace
}  // namespace kelvo::ai_cli
