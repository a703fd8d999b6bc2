// The command-line chat turn end to end, with fake agents written in bash
// and python3 run as real children.

#include "kelvo/ai_cli/cli_chat_turn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "file_text.h"
#include "temp_directory.h"
#include "turn_rig.h"

namespace kelvo::ai_cli {
namespace {

using kelvo::testing::TempDir;
using namespace kelvo::ai_cli::turn_rig;

// Runs whole turns against small scripts started as real child processes, and compares the events
// delivered and the failure returned with exact expectations. write_agent makes the script,
// inputs_for builds a turn that points at it, and a TurnRig carries it out: run gives the finished
// outcome, while start gives a future and lets a callback watch the events meanwhile. The cases go
// from ordinary endings, through refusals before any child exists and the limits on argument and
// line length, to a turn abandoned midway, whose processes are then looked for in /proc.
std::filesystem::path write_agent(const TempDir& dir, const std::string& name,
                                  const std::string& text) {
  const auto path = dir / name;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // Linux refuses to execute a file that is still open for writing.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
  return path;
}

CliTurnInputs inputs_for(const std::filesystem::path& agent, const TempDir& dir,
                         std::string prompt = "the prompt") {
  CliTurnInputs inputs;
  inputs.provider_id = "my-agent-provider";
  // This kind belongs to no known engine, so the script is run as a generic program with the
  // prompt as its only argument. Tests that need the claude or agy path overwrite the field in the
  // inputs they get back.
  inputs.config.provider_type = "fakeagent";
  inputs.config.cli_binary_path = agent.string();
  ai_types::ChatMessage message;
  message.role = "user";
  message.content = std::move(prompt);
  inputs.messages = {message};
  // The child runs in this folder. Calling inputs_for again with the same TempDir is fine, since
  // create_directories accepts a folder that exists.
  std::filesystem::create_directories(dir / "cli-workspace");
  inputs.workspace_dir = dir / "cli-workspace";
  return inputs;
}

TEST(CliChatTurnTest, AGenericProgramRunsToItsEnd) {
  struct Case {
    const char* what;
    std::string script;
    // A turn that succeeds ends with kDone and has no failure; one that fails ends with an error
    // event carrying the same text as the failure.
    Payloads events;
    std::optional<std::string> failure;
  };
  const std::string bash = "#!/bin/bash\n";
  const std::string python = "#!/usr/bin/env python3\nimport os, sys\n";
  // Each line becomes one token that keeps its line feed, but the empty line from the bare echo
  // gives no event. Error output is reported only when the exit status is not zero, and then
  // without its last line feed: "first\nsecond\n" becomes "first\nsecond". If there is none, the
  // message is made from the exit status or signal. The literal holding the replacement character
  // is split before "b", which would otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {"plain lines, the prompt its argument, the workspace its folder",
       bash + "echo hello; echo; echo \"[$1] $#\"; basename \"$PWD\"",
       {token("hello\n"), token("[the prompt] 1\n"), token("cli-workspace\n"), kDone},
       std::nullopt},
      {"input on the null device",
       bash + "cat; echo after-input",
       {token("after-input\n"), kDone},
       std::nullopt},
      {"exit 0 after error text",
       bash + "echo out; echo warned >&2; exit 0",
       {token("out\n"), kDone},
       std::nullopt},
      {"exit 1 and silent",
       bash + "exit 1",
       {error("CLI process exited with code exit status: 1")},
       "CLI process exited with code exit status: 1"},
      {"exit 2 with error lines",
       bash + "echo first >&2; printf 'second\\n' >&2; exit 2",
       {error("first\nsecond")},
       "first\nsecond"},
      {"ended by a signal",
       bash + "echo partial; kill -KILL $$",
       {token("partial\n"), error("CLI process exited with code signal: 9 (SIGKILL)")},
       "CLI process exited with code signal: 9 (SIGKILL)"},
      {"bad bytes replaced, reading goes on",
       bash + "printf 'a\\xffb\\nnext\\n'",
       {token("a\xEF\xBF\xBD"
              "b\n"),
        token("next\n"), kDone},
       std::nullopt},
      {"python, exit 0",
       python + "print('from python', flush=True)\nprint(sys.argv[1])\n",
       {token("from python\n"), token("the prompt\n"), kDone},
       std::nullopt},
      {"python, error text and exit 3",
       python + "print('x')\nsys.stderr.write('bad thing\\n')\nsys.exit(3)\n",
       {token("x\n"), error("bad thing")},
       "bad thing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TurnRig rig;
    const Outcome outcome = rig.run(inputs_for(write_agent(dir, "agent", c.script), dir));
    EXPECT_EQ(outcome.events, c.events);
    EXPECT_EQ(outcome.failure, c.failure);
  }
}

TEST(CliChatTurnTest, TurnsThatEndBeforeAnyChild) {
  TempDir dir;
  // Creating this file is all the agent does, so its absence after the loop shows that none of
  // these turns started it.
  const auto marker = dir / "ran";
  const auto agent = write_agent(dir, "agent", "#!/bin/bash\ntouch '" + marker.string() + "'\n");
  const auto not_executable = dir / "plain-file";
  // A plain stream creates the file without an execute bit, which is what makes the start fail
  // with "Permission denied".
  std::ofstream(not_executable) << "text";

  struct Case {
    const char* what;
    CliTurnInputs inputs;
    Payloads events;
    std::string failure;
  };
  CliTurnInputs no_workspace = inputs_for(agent, dir);
  no_workspace.workspace_dir.reset();
  CliTurnInputs missing = inputs_for(agent, dir);
  missing.config.provider_type = "anthropic";
  missing.config.cli_binary_path = (dir / "no-such-agent").string();
  CliTurnInputs unstartable = inputs_for(not_executable, dir);
  // Exactly 131072 bytes, the first length refused, since an argument must be shorter than the
  // cap. The next test sends one byte less and gets through.
  const std::string long_prompt(kCliMaxArgumentBytes, 'p');
  CliTurnInputs long_for_claude = inputs_for(agent, dir, long_prompt);
  long_for_claude.config.provider_type = "anthropic";
  CliTurnInputs long_for_agy = inputs_for(agent, dir, long_prompt);
  long_for_agy.config.provider_type = "google";
  const std::string too_long = "The prompt is " + std::to_string(long_prompt.size()) +
                               " bytes long; a CLI program takes less than 131072 bytes as its "
                               "argument";
  const std::string spawn_failure =
      "Failed to spawn CLI process '\"" + not_executable.string() + "\"': Permission denied";
  const std::string not_found = "CLI binary for 'anthropic' could not be found.";
  // A missing workspace is reported only through the failure, with no event; the other refusals
  // also send their text as an error event. The "could not be found" text names the provider type,
  // "anthropic", rather than the engine or the provider id.
  const Case cases[] = {
      {"no workspace", no_workspace, {}, "CLI connection requires workspace directory"},
      {"no executable", missing, {error(not_found)}, not_found},
      {"cannot start", unstartable, {error(spawn_failure)}, spawn_failure},
      {"prompt too long for an argument",
       inputs_for(agent, dir, long_prompt),
       {error(too_long)},
       too_long},
      {"prompt too long for claude's argument", long_for_claude, {error(too_long)}, too_long},
      {"prompt too long for agy's argument", long_for_agy, {error(too_long)}, too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TurnRig rig;
    const Outcome outcome = rig.run(c.inputs);
    EXPECT_EQ(outcome.events, c.events);
    EXPECT_EQ(outcome.failure, c.failure);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CliChatTurnTest, APromptJustShortOfTheArgumentCapReachesTheProgram) {
  TempDir dir;
  // The shell counts characters, which equal bytes here because the prompt is plain ASCII: 131072
  // - 1 gives "length 131071".
  const auto agent = write_agent(dir, "agent", "#!/bin/bash\necho length ${#1}\n");
  TurnRig rig;
  const Outcome outcome =
      rig.run(inputs_for(agent, dir, std::string(kCliMaxArgumentBytes - 1, 'p')));
  EXPECT_EQ(outcome.events, (Payloads{token("length 131071\n"), kDone}));
  EXPECT_EQ(outcome.failure, std::nullopt);
}

TEST(CliChatTurnTest, ALineOverTheCapFailsTheTurn) {
  TempDir dir;
  // The long line holds 9 << 20 = 9,437,184 bytes against a cap of 8,388,608. No part of it may
  // arrive as a token, nor may the "after" that follows it.
  const auto agent = write_agent(dir, "agent",
                                 "#!/usr/bin/env python3\nimport sys\nprint('before', flush=True)\n"
                                 "sys.stdout.write('x' * (9 << 20) + '\\n')\nprint('after')\n");
  TurnRig rig;
  const Outcome outcome = rig.run(inputs_for(agent, dir));
  const std::string message = "A line of CLI output is longer than the 8 MiB limit";
  EXPECT_EQ(outcome.events, (Payloads{token("before\n"), error(message)}));
  EXPECT_EQ(outcome.failure, message);
}

// The memory it takes is the benchmarks' to measure; here, that all of it arrives.
TEST(CliChatTurnTest, AHundredMegabytesStreamThrough) {
  TempDir dir;
  // 100 000 lines of 1 000 bytes, written as fast as the pipe takes them.
  const auto agent =
      write_agent(dir, "agent",
                  "#!/usr/bin/env python3\nimport sys\nline = ('y' * 999 + '\\n') * 100\n"
                  "for _ in range(1000):\n    sys.stdout.write(line)\n");
  // The callback counts while the test thread waits on the future, hence the atomics.
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::size_t> tokens{0};
  TurnRig rig;
  // Events are not kept, so the rig does not pile up the hundred megabytes; the callback's totals
  // stand in for them.
  auto outcome = rig.start(
      inputs_for(agent, dir),
      [&](const ai_types::ChatStreamEventPayload& payload) {
        if (const auto* piece = std::get_if<ai_types::chat_event::Token>(&payload)) {
          bytes += piece->token.size();
          ++tokens;
        }
      },
      /*keep_events=*/false);
  // This has to be an assertion that stops the test, because get() on a turn that never ends would
  // block for ever.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(300)), std::future_status::ready);
  const Outcome result = outcome.get();
  EXPECT_EQ(result.failure, std::nullopt);
  // 1000 writes of 100 lines make 100,000 tokens, and each is 999 letters plus a line feed, giving
  // 100,000,000 bytes.
  EXPECT_EQ(tokens.load(), 100000u);
  EXPECT_EQ(bytes.load(), std::size_t{100} * 1000 * 1000);
}

// A zombie keeps its entry in /proc until it is reaped, so false means gone altogether and not
// merely dead.
bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Finds members by scanning every process, so it also sees those that are not children of this
// test. A process may vanish between the listing and the read; its text is then empty, no ")" is
// found and it is skipped.
std::vector<pid_t> members_of_group(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in parentheses and may itself contain spaces or ")", so the last one
    // is sought. From "42 (a) b) S 1 40" the remaining text is "S 1 40": state, parent, then group
    // 40.
    const auto after_name = text.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(text.substr(after_name + 2));
    std::string state;
    pid_t parent = 0;
    pid_t process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group) members.push_back(std::stoi(name));
  }
  return members;
}

// Cancelled, or let go of by its owner, a running turn ends at once: the
// agent and the grandchild it forked are killed, the agent is reaped, and
// no event follows.
TEST(CliChatTurnTest, AbandoningKillsTheWholeGroupAndLeavesNoZombie) {
  // Orphans come to us rather than to an init that may not reap them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::pair<const char*, std::function<void(TurnRig&)>> ways[] = {
      {"cancelled", [](TurnRig& rig) { rig.turn().cancel(); }},
      {"dropped", [](TurnRig& rig) { rig.drop_turn(); }},
  };
  for (const auto& [what, abandon] : ways) {
    SCOPED_TRACE(what);
    TempDir dir;
    // Both pid files are written before "started" is printed, so once that line arrives as an
    // event they can be read without polling. The final wait keeps the agent alive until it is
    // killed.
    const auto agent = write_agent(dir, "agent",
                                   "#!/bin/bash\necho $$ > child.pid\nsleep 1000 &\n"
                                   "echo $! > grandchild.pid\necho started\nwait\n");
    TurnRig rig;
    std::promise<void> started;
    auto running = started.get_future();
    // Setting a promise twice throws, so only the first event may do it.
    std::once_flag once;
    const auto inputs = inputs_for(agent, dir);
    auto outcome = rig.start(inputs, [&](const ai_types::ChatStreamEventPayload&) {
      std::call_once(once, [&] { started.set_value(); });
    });
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const pid_t child = std::stoi(ai::testing::read_text(*inputs.workspace_dir / "child.pid"));
    const pid_t grandchild =
        std::stoi(ai::testing::read_text(*inputs.workspace_dir / "grandchild.pid"));
    // Without this check, a grandchild that had never run would pass the later checks for its
    // absence.
    ASSERT_TRUE(process_exists(grandchild));

    abandon(rig);
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Outcome result = outcome.get();
    EXPECT_EQ(result.events, (Payloads{token("started\n")}));
    EXPECT_EQ(result.failure, "The CLI turn was cancelled");
    // Reaped by the reactor: not even a zombie is left of it.
    EXPECT_FALSE(process_exists(child));
    // The grandchild was killed with the group; as its adopter we reap it,
    // unless it died first and the agent, still waiting for it, reaped it.
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(grandchild, &status, 0)) < 0 && errno == EINTR) {
    }
    // ECHILD means the grandchild is not ours to reap, because the agent collected it first; it
    // must then be gone from /proc. Otherwise its status must show SIGKILL and not an ordinary
    // exit.
    if (reaped < 0 && errno == ECHILD) {
      EXPECT_FALSE(process_exists(grandchild));
    } else {
      ASSERT_EQ(reaped, grandchild) << std::strerror(errno);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // The agent leads its group, so its pid still serves as the group's id after the agent itself
    // has been reaped.
    EXPECT_EQ(members_of_group(child), std::vector<pid_t>{});
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace kelvo::ai_cli
