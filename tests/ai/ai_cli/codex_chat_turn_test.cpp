// The chat turn hands the openai engine's turns to the codex app-server
// client: the python3 fake app server (tests/ai/codex_client/fake_codex.py)
// gets the allowed tools, the isolated home beside the workspace and the
// prompt, and a cancelled turn takes the server's whole group with it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "kelvo/ai_cli/cli_chat_turn.h"
#include "kelvo/codex_client/codex_client.h"
#include "temp_directory.h"
#include "turn_rig.h"

namespace kelvo::ai_cli {
namespace {

using kelvo::testing::TempDir;
using namespace kelvo::ai_cli::turn_rig;
using namespace std::chrono_literals;

class CodexChatTurnTest : public ::testing::Test {
 protected:
  // Gives the turn a user home with a login file of its own. CODEX_HOME is cleared because a value
  // from the caller's environment could point codex to another folder.
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "user" / ".codex");
    std::ofstream(dir_.path() / "user" / ".codex" / "auth.json") << "{}";
    std::filesystem::create_directories(dir_.path() / "cli-workspace");
    ::setenv("HOME", (dir_.path() / "user").c_str(), 1);
    ::unsetenv("CODEX_HOME");
    ::setenv("FAKE_CODEX_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_CODEX_RECORD");
    ::unsetenv("FAKE_CODEX_SCENARIO");
  }

  // The provider id differs from the engine type, so the turn has to choose the engine by
  // provider_type. The spaces around the model id check trimming, and the middle tool is one that
  // must not reach the server.
  CliTurnInputs inputs() const {
    CliTurnInputs turn;
    turn.provider_id = "my-codex";
    turn.config.provider_type = "openai";
    turn.config.cli_binary_path = KELVO_FAKE_CODEX;
    turn.config.reasoning_effort = "high";
    ai_types::ChatMessage message;
    message.role = "user";
    message.content = "what is 2+2*3?";
    turn.messages = {message};
    turn.params.model_id = "  gpt-x  ";
    turn.params.tools = std::vector<ai_types::ToolDefinition>{
        {"builtin__calculator", "", kelvo::Json::object()},
        {"mcp__other__tool", "", kelvo::Json::object()},
        {"builtin:web_search", "", kelvo::Json::object()},
    };
    turn.workspace_dir = dir_.path() / "cli-workspace";
    return turn;
  }

  // Reads the fake server's notes, one JSON value per line. A file that does not exist yet gives
  // an empty list, which lets the cancel test poll before the server has started.
  std::vector<kelvo::Json> record() const {
    std::vector<kelvo::Json> entries;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) entries.push_back(kelvo::Json::parse(line));
    return entries;
  }

  TempDir dir_;
  // Built from dir_, which therefore has to be declared first.
  std::filesystem::path record_ = dir_.path() / "record.jsonl";
};

TEST_F(CodexChatTurnTest, TheOpenAiEngineTurnIsServedByTheAppServer) {
  ::setenv("FAKE_CODEX_SCENARIO", "turn", 1);
  TurnRig rig;
  const Outcome outcome = rig.run(inputs());
  EXPECT_EQ(outcome.events, (Payloads{token("Hel"), token("lo"), kDone}));
  EXPECT_EQ(outcome.failure, std::nullopt);

  const auto entries = record();
  // An assertion, because the checks below index the first entry.
  ASSERT_FALSE(entries.empty());
  // Only the built-in tools the server mode offers, under its names.
  EXPECT_EQ(entries[0]["argv"].get<std::vector<std::string>>(),
            codex_client::build_codex_args({"calculator", "web-search"}, std::nullopt));
  // The isolated home is a sibling of the workspace: cli-workspace and codex-home share the
  // temporary folder.
  EXPECT_EQ(entries[0]["codex_home"], (dir_.path() / "codex-home").string());
  kelvo::Json thread_start;
  kelvo::Json turn_start;
  // Only entries with a "read" key hold a message the server received. If a method occurs more
  // than once the last one is kept, and one that never came leaves its variable null.
  for (const auto& entry : entries) {
    if (!entry.contains("read")) continue;
    if (entry["read"].value("method", "") == "thread/start") thread_start = entry["read"];
    if (entry["read"].value("method", "") == "turn/start") turn_start = entry["read"];
  }
  EXPECT_EQ(thread_start["params"]["model"], "gpt-x");
  EXPECT_EQ(turn_start["params"]["effort"], "high");
  // Searches for part of the question, since the prompt may hold more than the user's message.
  EXPECT_NE(turn_start["params"]["input"][0]["text"].get<std::string>().find("2+2*3"),
            std::string::npos);
}

TEST_F(CodexChatTurnTest, ACancelledTurnKillsTheAppServersGroup) {
  // Makes the grandchild ours once its parent has died, so that it can be reaped below.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ::setenv("FAKE_CODEX_SCENARIO", "grandchild", 1);
  // Declared outside the block because it is needed after the rig has been destroyed.
  pid_t group = 0;
  {
    TurnRig rig;
    auto outcome = rig.start(inputs());
    // The server runs once it has noted its grandchild.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (record().size() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    // Stops here if the wait ran out, before an entry that may not exist is indexed.
    ASSERT_EQ(record().size(), 2U);
    group = record()[0]["pgid"].get<pid_t>();
    rig.turn().cancel();
    ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
    const Outcome result = outcome.get();
    // Cancelling gives only the failure text, without even the closing done event.
    EXPECT_TRUE(result.events.empty());
    EXPECT_EQ(result.failure, "The CLI turn was cancelled");
  }
  // The rig and its reactor are gone, the server reaped; what it started
  // came to us.
  int status = 0;
  // Reaping has to come before the check, because a zombie still counts as a member of its group
  // and kill() would succeed.
  while (::waitpid(-group, &status, 0) > 0 || errno == EINTR) {
  }
  // Signal 0 sends nothing and only asks whether the group exists; ESRCH means that no member is
  // left.
  EXPECT_TRUE(::kill(-group, 0) == -1 && errno == ESRCH) << std::strerror(errno);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace kelvo::ai_cli
