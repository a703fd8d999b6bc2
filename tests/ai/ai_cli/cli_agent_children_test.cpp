// The claude and agy agents as real children: fakes in bash, python3 and node
// (fake_agents/), found where an installer puts them or at a custom path, run
// through the whole turn, each in a group of its own that goes with the turn.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli_agent_commands.h"
#include "file_text.h"
#include "kelvo/ai_cli/cli_chat_turn.h"
#include "process_group.h"
#include "temp_directory.h"
#include "turn_rig.h"

namespace kelvo::ai_cli {
namespace {

using kelvo::testing::TempDir;
using namespace kelvo::ai_cli::turn_rig;

// The three must behave alike: each runs all the scenarios against the same expectations, fifteen
// turns in the first test.
const char* const kFakes[] = {"fake_agent.sh", "fake_agent.py", "fake_agent.js"};

// HOME for the turns of one test, set before the rig's threads start and put
// back after they are gone.
class ScopedHome {
 public:
  // The old value is copied before setenv(), which may invalidate the pointer that getenv() gave.
  explicit ScopedHome(const std::filesystem::path& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  // Empty when HOME was not set at all, which is not the same as set to "": the first is unset
  // again, the second put back as "".
  std::optional<std::string> old_;
};

// The copy gets mode 0700, so it can be executed whatever the mode of the source. The target's
// name has no extension, so nothing in it tells the three fakes apart.
void install_fake(const char* fake, const std::filesystem::path& at) {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::copy_file(std::filesystem::path(KELVO_FAKE_AGENTS_DIR) / fake, at,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(at, std::filesystem::perms::owner_all);
}

// Takes items that each end in a NUL, as argv and env were noted. Empty items are kept, so "a\0\0"
// gives "a" and "", but text after the last NUL is dropped: "a\0b" gives only "a".
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    items.push_back(text.substr(start, end - start));
  return items;
}

// The agent's pid and process group, as it noted them.
std::pair<pid_t, pid_t> group_of(const std::filesystem::path& workspace) {
  // Two numbers with white space between them, the pid first. Empty text gives {0, 0}.
  std::istringstream fields(ai::testing::read_text(workspace / "group"));
  pid_t pid = 0;
  pid_t group = 0;
  fields >> pid >> group;
  return {pid, group};
}

ai_types::ChatMessage user_message(std::string content) {
  ai_types::ChatMessage message;
  message.role = "user";
  message.content = std::move(content);
  return message;
}

// The description and parameters stay empty because the expected command lines depend on the names
// alone.
ai_types::ToolDefinition offered_tool(std::string name) {
  return {std::move(name), "", kelvo::Json::object()};
}

// What one turn's agent plays, and what the turn makes of it.
struct Scenario {
  const char* what;
  // Also picks the agent: an id that starts with "google" runs agy, the others here run claude.
  const char* provider;
  bool at_custom_path;           // else where the engine's installer puts it
  std::vector<std::string> out;  // one write each
  // Written to stderr by the agent. It shows up in the events only when the agent fails: "warned"
  // before exit 0 leaves no trace.
  std::string err;
  // How the agent finishes: "exit N" or "kill N" here, "hang" in the test that drops the turn.
  std::string end;
  Payloads events;
  std::optional<std::string> failure;
};

// One event without its line feed, which the caller adds where the scenario wants it. The text is
// pasted in unescaped, so it must hold no quote or backslash.
std::string claude_delta(const std::string& text) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta",)"
         R"("delta":{"type":"text_delta","text":")" +
         text + R"("}}})";
}

// In the first scenario the "Hel" event is cut after 30 bytes and must be joined again across two
// writes. The line that is not JSON becomes a token with its CRLF turned into "\n". The assistant
// and result events repeat "Hello" but add no token, since the deltas already gave it. In the
// failures, stderr text makes a further error and becomes the failure; with none, an error event
// already sent stands, and the exit status is not reported as a second one.
const Scenario kScenarios[] = {
    {"claude streams deltas split across writes, CRLF, no final line feed",
     "anthropic",
     false,
     {R"({"type":"stream_event","event":{"type":"message_start"}})"
      "\n" +
          claude_delta("Hel").substr(0, 30),
      claude_delta("Hel").substr(30) + "\r\n" + claude_delta("lo") + "\nThinking...\r\n",
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello"}]}})"
      "\n"
      R"({"type":"result","subtype":"success","result":"Hello"})"},
     "",
     "exit 0",
     {token("Hel"), token("lo"), token("Thinking...\n"), kDone},
     std::nullopt},
    {"agy from its custom path",
     "google",
     true,
     {R"({"step_update":{"text_delta":"a"}})"
      "\r\n"
      R"({"text":"b"})"},
     "warned\n",
     "exit 0",
     {token("a"), token("b"), kDone},
     std::nullopt},
    {"claude: exit 1 after an error event is one error",
     "claude",
     false,
     {R"({"type":"result","is_error":true,"subtype":"error_max_turns"})"
      "\n"},
     "",
     "exit 1",
     {error("error_max_turns")},
     "error_max_turns"},
    {"agy: exit 2, its error text over an earlier error",
     "google-vertex",
     false,
     {R"({"error":"rate limited"})"
      "\n"},
     "fatal: bad flag\n",
     "exit 2",
     {error("rate limited"), error("fatal: bad flag")},
     "fatal: bad flag"},
    {"claude ended by a signal",
     "claude",
     true,
     {claude_delta("partial") + "\n"},
     "",
     "kill 15",
     {token("partial"), error("CLI process exited with code signal: 15 (SIGTERM)")},
     "CLI process exited with code signal: 15 (SIGTERM)"},
};

CliTurnInputs turn_inputs(const Scenario& scenario, const TempDir& home) {
  CliTurnInputs inputs;
  inputs.provider_id = scenario.provider;
  inputs.config.reasoning_effort = "high";
  // Quotes, a line feed and a backslash, which would be changed or split if the prompt went
  // through a shell or were quoted by hand.
  inputs.messages = {user_message("what is \"2+2\"?\n\\ said the user")};
  // The spaces are to be trimmed: the expected arguments have "model-x".
  inputs.params.model_id = " model-x ";
  // Two of the three should reach claude: "builtin:calculator" as "calculator" and
  // "builtin__web-search" as "web-search". "ext:other" is not built in and is left out.
  inputs.params.tools = std::vector<ai_types::ToolDefinition>{offered_tool("builtin:calculator"),
                                                              offered_tool("ext:other"),
                                                              offered_tool("builtin__web-search")};
  // Made here, before the turn, because the tests put the agent's script files into it. The agent
  // leaves its notes in the same directory.
  inputs.workspace_dir = home / "data/cli-workspace";
  std::filesystem::create_directories(*inputs.workspace_dir);
  return inputs;
}

// The custom path has a space in it, so it must be handled as one path and not as a command line.
std::filesystem::path agent_path(const Scenario& scenario, const TempDir& home) {
  if (scenario.at_custom_path) return home / "tools/my agent";
  const bool agy = std::string_view(scenario.provider).starts_with("google");
  return home / (agy ? ".local/bin/agy" : ".local/bin/claude");
}

// Uses the same builders as the turn, so the comparison shows that the arguments arrive in the
// child unchanged, not that the builders choose the right flags. For agy, the tools and the
// workspace play no part.
std::vector<std::string> expected_args(const Scenario& scenario, const CliTurnInputs& inputs) {
  const std::string prompt = inputs.messages.front().content;
  if (std::string_view(scenario.provider).starts_with("google"))
    return agy_cli_args(prompt, "model-x", "high");
  return build_claude_command("claude", prompt, "model-x", "high", {"calculator", "web-search"},
                              *inputs.workspace_dir)
      .args;
}

TEST(CliAgentChildrenTest, AgentsRunThroughTheTurn) {
  for (const char* fake : kFakes) {
    for (const auto& scenario : kScenarios) {
      SCOPED_TRACE(std::string(fake) + ": " + scenario.what);
      TempDir home;
      CliTurnInputs inputs = turn_inputs(scenario, home);
      const auto agent = agent_path(scenario, home);
      install_fake(fake, agent);
      // Given with a tilde, so it is found only if the turn expands it with the HOME set below.
      if (scenario.at_custom_path) inputs.config.cli_binary_path = "~/tools/my agent";
      const auto& workspace = *inputs.workspace_dir;
      // Numbered from 0, one file a write, so that the agent keeps the pieces apart. The streams
      // are temporaries, so each file is closed and complete before the turn starts.
      for (std::size_t i = 0; i < scenario.out.size(); ++i)
        std::ofstream(workspace / ("out." + std::to_string(i))) << scenario.out[i];
      if (!scenario.err.empty()) std::ofstream(workspace / "err") << scenario.err;
      std::ofstream(workspace / "end") << scenario.end;

      const ScopedHome scoped_home(home.path());
      Outcome outcome;
      {
        // The rig lives in a block of its own so that it is gone before HOME is put back.
        TurnRig rig;
        outcome = rig.run(inputs);
      }
      EXPECT_EQ(outcome.events, scenario.events);
      EXPECT_EQ(outcome.failure, scenario.failure);

      EXPECT_EQ(nul_separated(ai::testing::read_text(workspace / "argv")),
                expected_args(scenario, inputs));
      // Canonical, because the temporary directory may be reached through a symbolic link while
      // the agent notes the resolved path.
      EXPECT_EQ(ai::testing::read_text(workspace / "cwd"),
                std::filesystem::canonical(workspace).string() + "\n");
      // The agent must not inherit the test's stdin, where a read could wait for input that never
      // comes.
      EXPECT_EQ(ai::testing::read_text(workspace / "stdin"), "/dev/null\n");
      const auto environment = nul_separated(ai::testing::read_text(workspace / "env"));
      EXPECT_NE(std::find(environment.begin(), environment.end(), "HOME=" + home.path().string()),
                environment.end());
      const auto [pid, group] = group_of(workspace);
      EXPECT_EQ(group, pid) << "the agent leads a group of its own";
      EXPECT_TRUE(kelvo::testing::process_group_is_gone(group));
    }
  }
}

// Let go of while its agent runs, the turn takes the agent's whole group
// with it: the agent and the grandchild it started.
TEST(CliAgentChildrenTest, DroppingTheTurnEndsTheAgentsGroup) {
  // Orphans come to us rather than to an init that may not reap them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const char* fake : kFakes) {
    SCOPED_TRACE(fake);
    TempDir home;
    // Only its provider and install path are used; the output and the ending are written anew
    // below.
    const Scenario& scenario = kScenarios[0];
    CliTurnInputs inputs = turn_inputs(scenario, home);
    install_fake(fake, agent_path(scenario, home));
    const auto& workspace = *inputs.workspace_dir;
    std::ofstream(workspace / "out.0") << claude_delta("started") << "\n";
    // Left empty: that the file exists is what asks the agent for a grandchild.
    std::ofstream(workspace / "grandchild");
    std::ofstream(workspace / "end") << "hang";

    const ScopedHome scoped_home(home.path());
    pid_t group = 0;
    pid_t grandchild = 0;
    {
      TurnRig rig;
      std::promise<void> first_event;
      auto started = first_event.get_future();
      std::once_flag once;
      auto outcome = rig.start(inputs, [&](const ai_types::ChatStreamEventPayload&) {
        // Later events may call this again, and a second set_value() would throw.
        std::call_once(once, [&] { first_event.set_value(); });
      });
      // Dropping the turn earlier could hit it before the agent runs. After the first event, the
      // files with its group and the grandchild's pid can be read.
      ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      group = group_of(workspace).second;
      grandchild = std::stoi(ai::testing::read_text(workspace / "grandchild.pid"));
      // Signal 0 delivers nothing and only asks whether the process exists. Without this check, a
      // grandchild that never started would pass for one that was ended.
      ASSERT_EQ(::kill(grandchild, 0), 0) << "the grandchild runs";

      rig.drop_turn();
      ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      const Outcome result = outcome.get();
      // Cancelling adds no event of its own, neither an error nor Done; it shows only in the
      // result.
      EXPECT_EQ(result.events, (Payloads{token("started")}));
      EXPECT_EQ(result.failure, "The CLI turn was cancelled");
    }
    // The grandchild and what else the agent started were killed with the
    // group and came to us to be reaped, unless the agent reaped them first.
    int status = 0;
    // A negative pid waits for any child in that group. The loop reaps them one by one, starts
    // again when a signal interrupts it, and stops once none is left. This has to come before the
    // check of the group, because a zombie still belongs to its group until it is reaped.
    while (::waitpid(-group, &status, 0) > 0 || errno == EINTR) {
    }
    // Confirms that the loop stopped because no child was left, and not on some other error.
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(kelvo::testing::process_group_is_gone(group)) << std::strerror(errno);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace kelvo::ai_cli
