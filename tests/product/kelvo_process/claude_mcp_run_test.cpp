// A claude agent's run end to end on the real binary: kelvo runs a silent
// agent on a stand-in claude (Node, with the MCP SDK's own stdio client),
// which starts the server its "--mcp-config" names, this same kelvo in its
// server mode, lists the tools, calls the calculator and streams the answer.

#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "kelvo/base/json.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo_process.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// Node ignores SIGPIPE itself: the shell in front of it keeps the status it was started with.
std::filesystem::path claude_status(const KelvoHome& home) {
  return home.root() / "claude-status.txt";
}

std::filesystem::path claude_stand_in(const KelvoHome& home) {
  const auto path = home.root() / "fake-claude";
  std::ofstream(path) << "#!/bin/sh\ncat /proc/$$/status > '" << claude_status(home).string()
                      << "'\nexec node '" KELVO_MCP_PEERS "/claude_mcp_agent.mjs' \"$@\"\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

json claude_agent_input() {
  return {{"input",
           {{"name", "Calculating"},
            {"description", nullptr},
            {"systemPrompt", "Use the calculator."},
            {"providerId", "anthropic"},
            {"modelId", "claude-test"},
            // The notes search is a tool the server mode never offers: the run drops it.
            {"toolSelection", {"builtin:calculator", "builtin:fs-read", "builtin:notes-search"}},
            {"silent", true},
            {"inputSource", "argument"},
            {"outputAction", "copy"},
            {"cacheResponses", false},
            {"shortcodeTrigger", ":"}}}};
}

json cli_run_config(const std::filesystem::path& claude) {
  return {{"providers",
           {{{"id", "anthropic"},
             {"name", "Anthropic"},
             {"requiresApiKey", true},
             {"requiresBaseUrl", false}}}},
          {"configs",
           {{"anthropic",
             {{"enabled", true}, {"connectionMode", "cli"}, {"cliBinaryPath", claude.string()}}}}},
          {"maxTokens", 256}};
}

struct RunLines {
  std::optional<json> reply;
  std::vector<json> messages;  // of the run's channel, in order
};

// Sends the call and reads until its reply, keeping the run channel's messages.
RunLines run_until_reply(host::IpcSocketClient& client, const json& call,
                         const std::string& channel) {
  RunLines lines;
  if (!client.send_line(call.dump())) return lines;
  for (;;) {
    auto line = client.read_line(120s);
    if (!line) return lines;
    auto value = json::parse(*line);
    if (value.contains("channel") && value["channel"] == channel)
      lines.messages.push_back(value["message"]);
    else if (value.contains("id") && value["id"] == call["id"])
      return lines.reply = std::move(value), lines;
  }
}

TEST(ClaudeThroughTheServerMode, FindsTheAllowedToolsAndItsCalculatorAnswerReachesTheRun) {
  KelvoHome home;
  auto kelvo = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << kelvo->wait(1s).err;
  const auto claude = claude_stand_in(home);
  auto client = host::IpcSocketClient::connect(home.socket());
  ASSERT_TRUE(client) << client.error();
  const auto created = client->call("main", "agents_create", claude_agent_input());
  ASSERT_TRUE(created && (*created)["ok"] == true) << (created ? created->dump() : created.error());
  const std::string agent_id = (*created)["result"]["id"];

  const json call = {{"id", "run-1"},
                     {"window", "main"},
                     {"command", "agents_run_silent"},
                     {"args",
                      {{"agentId", agent_id},
                       {"userText", "What is 2+2*3?"},
                       {"config", cli_run_config(claude)},
                       {"streamId", "s1"},
                       {"onEvent", "events-s1"}}}};
  const auto run = run_until_reply(*client, call, "events-s1");
  ASSERT_TRUE(run.reply) << "no reply to the run";
  const auto record_text = [&] {
    std::ifstream in(home.data_dir() / "cli-workspace" / "claude-record.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  ASSERT_EQ((*run.reply)["ok"], true) << run.reply->dump() << "\n" << record_text;
  EXPECT_EQ((*run.reply)["result"], "2+2*3 = 8");

  // The deltas as the stand-in streamed them, not its final message again.
  std::vector<std::string> deltas;
  for (const auto& message : run.messages)
    if (message.value("type", "") == "text_delta") deltas.push_back(message["delta"]);
  EXPECT_EQ(deltas, (std::vector<std::string>{"2+2*3 = ", "8"}));

  const auto record = json::parse(record_text);
  EXPECT_EQ(std::filesystem::canonical(record["server"]["command"].get<std::string>()),
            std::filesystem::canonical(binary("kelvo")));
  EXPECT_EQ(record["server"]["args"], json({"mcp-server", "--allow", "calculator,fs-read"}));
  EXPECT_EQ(record["listed"], json({"calculator", "fs-read"}));
  EXPECT_EQ(record["answer"], "8");
  EXPECT_EQ(record["serverExit"], json({{"code", 0}, {"signal", nullptr}}));
  EXPECT_EQ(record["cwd"], (home.data_dir() / "cli-workspace").string());
  // kelvo ignores SIGPIPE; the agent it starts gets the default back.
  std::ifstream status_file(claude_status(home));
  EXPECT_FALSE(
      status_ignores_signal(std::string(std::istreambuf_iterator<char>(status_file), {}), SIGPIPE));

  kelvo->signal(SIGTERM);
  const auto finished = kelvo->wait();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
}

}  // namespace
}  // namespace kelvo::process_testing
