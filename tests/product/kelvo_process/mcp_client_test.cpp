// The real kelvo as an MCP client, driven through kelvo-ipc: it installs the
// official SDK's servers, over stdio and over Streamable HTTP, calls their
// tools, keeps what the calls carried out of its log, and takes the stdio
// server's whole process group with it when it quits.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "kelvo/base/json.h"
#include "kelvo_process.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// The fixture looks for Node.js at this exact path and starts both peers from it, so one installed
// elsewhere on PATH does not count.
const std::filesystem::path kNode = "/usr/bin/node";

// Installing the server and finding its process must use the same string, because group_of_peer()
// compares it byte for byte with an argument in /proc.
std::string peer_script() {
  return (std::filesystem::path(KELVO_MCP_PEERS) / "sdk_server.mjs").string();
}

// Copies the stream to its end instead of asking for a size, since /proc files report a size of
// zero. A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process group of the one process running `script` with `mode`, if any.
std::optional<pid_t> group_of_peer(const std::string& script, const std::string& mode) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Processes are the all-digit entries of /proc; names such as "self" would make std::stoi()
    // below throw.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The process may end between the listing and this read; the text is then empty, no arguments
    // result and nothing matches.
    auto cmdline = read_file(entry.path() / "cmdline");
    std::vector<std::string> args;
    std::string arg;
    // The kernel ends each argument with a NUL, so "node\0script\0stdio\0" gives three arguments.
    for (char c : cmdline) {
      if (c == '\0') {
        args.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    // The HTTP peer runs the same script under the same kelvo test, so the mode is what tells the
    // two apart.
    if (args.size() == 3 && args[1] == script && args[2] == mode) {
      const pid_t group = ::getpgid(static_cast<pid_t>(std::stoi(name)));
      if (group > 0) return group;
    }
  }
  return std::nullopt;
}

// Signal 0 delivers nothing and just asks whether the group exists. ESRCH means no member is left;
// another error, such as EPERM, still counts as alive. The probe comes before the deadline check,
// so even a zero limit gets one look.
bool group_gone_within(pid_t group, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);  // polling another process's end: nothing to wait on
  }
}

class KelvoAsMcpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kNode)) GTEST_SKIP() << "Node.js is not installed";
    kelvo_ = home_.start_kelvo();
    // The message is built on failure alone: kelvo then gets one more second, is killed if still
    // running, and its error output explains the failure.
    ASSERT_TRUE(home_.wait_for_socket()) << kelvo_->wait(1s).err;
  }

  // A failed command is recorded without stopping the test, as ASSERT cannot be used in a function
  // that returns a value. Empty output is read as JSON null.
  json ipc(const std::string& command, const json& args) {
    auto done = home_.run("kelvo-ipc", {command, args.dump()});
    EXPECT_EQ(done.exit_code, 0) << command << ": " << done.out << done.err;
    return json::parse(done.out.empty() ? "null" : done.out);
  }

  // Counts the quoted word in the dumped list, so a longer word ending in "connected" does not
  // match. Two hits are needed, one for each installed server.
  bool both_connected_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto listed = ipc("mcp_list_servers", json::object()).dump();
      std::size_t connected = 0;
      for (auto at = listed.find("\"connected\""); at != std::string::npos;
           at = listed.find("\"connected\"", at + 1))
        ++connected;
      if (connected == 2) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(100ms);  // kelvo-ipc asks; nothing to wait on in between
    }
  }

  KelvoHome home_;
  // Declared after home_ and so destroyed before it: the child is stopped while its directories
  // still exist.
  std::unique_ptr<Child> kelvo_;
};

TEST_F(KelvoAsMcpClient, InstallsAndCallsSdkServersAndLeavesNoTraceOrProcessBehind) {
  // Each marker enters by another way (tool argument, process environment, URL query, request
  // header), so the one found in the log tells which way leaked.
  const std::string arg_marker = "arg-marker-5e1f09";
  const std::string env_marker = "env-marker-93ab17";
  const std::string url_marker = "url-marker-7c2d55";
  const std::string header_marker = "header-marker-d41c8e";

  // The HTTP server is ours; kelvo only connects to it.
  Child http_server(kNode, {peer_script(), "http"}, home_.env());
  // The peer names its port once it listens: "listening 40123" gives "40123", the prefix being 10
  // characters long.
  const auto listening = http_server.read_line(20s);
  ASSERT_TRUE(listening && listening->rfind("listening ", 0) == 0);
  const std::string url = "http://127.0.0.1:" + listening->substr(10) + "/mcp?token=" + url_marker;

  const json stdio_input = {{"id", "sdk-stdio"},
                            {"displayName", "SDK over stdio"},
                            {"transport",
                             {{"kind", "stdio"},
                              {"command", kNode.string()},
                              {"args", {peer_script(), "stdio"}},
                              {"env", {{"PEER_SECRET", env_marker}}}}}};
  const json http_input = {
      {"id", "sdk-http"},
      {"displayName", "SDK over HTTP"},
      {"transport", {{"kind", "http"}, {"url", url}, {"headers", {{"x-api-key", header_marker}}}}}};
  for (const auto& input : {stdio_input, http_input}) {
    ipc("mcp_install_server", {{"input", input}});
    // The server, tool and agent must be the same three that mcp_invoke_tool names below, or the
    // decision does not cover that call.
    ipc("mcp_set_permission", {{"serverId", input["id"]},
                               {"toolId", "echo"},
                               {"agentId", "agent-1"},
                               {"decision", "allow_always"}});
  }
  // Installed servers connect in the background.
  ASSERT_TRUE(both_connected_within(30s)) << ipc("mcp_list_servers", json::object()).dump();
  for (const std::string id : {"sdk-stdio", "sdk-http"}) {
    const auto called = ipc("mcp_invoke_tool", {{"serverId", id},
                                                {"toolId", "echo"},
                                                {"agentId", "agent-1"},
                                                {"args", {{"text", arg_marker}}}});
    // The echo proves that the marker really passed through kelvo; without that, its absence from
    // the log would show nothing.
    EXPECT_NE(called.dump().find(arg_marker), std::string::npos) << id << ": " << called.dump();
  }

  // Looked up while kelvo still runs, because the process may be gone from /proc afterwards.
  const auto group = group_of_peer(peer_script(), "stdio");
  ASSERT_TRUE(group) << "the stdio server is not running";

  kelvo_->signal(SIGTERM);
  const auto finished = kelvo_->wait();
  // Zero means kelvo handled SIGTERM and left by itself; death by the signal would read 128 + 15 =
  // 143.
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_TRUE(group_gone_within(*group, 10s)) << "the server's group outlived kelvo";

  const auto log = read_file(home_.data_dir() / "logs" / "kelvo.log");
  // A missing log also reads as empty and would pass the marker checks below, so it has to hold
  // something. It is read after kelvo has ended, when nothing more is written to it.
  EXPECT_FALSE(log.empty());
  for (const auto& marker : {arg_marker, env_marker, url_marker, header_marker})
    EXPECT_EQ(log.find(marker), std::string::npos) << marker << " is in kelvo.log";
  kelvo_.reset();
}

}  // namespace
}  // namespace kelvo::process_testing
