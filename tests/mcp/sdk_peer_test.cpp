/*
 * Checks the MCP client against a server script run by node, once over stdio and once over HTTP. A
 * test gets its client from `connect`, which runs the transport factory's coroutine on the
 * fixture's runner, and hands it to `exercise`, so both transports face the same handshake,
 * listing and calls. The HTTP test first starts the server as a child and learns its port through
 * a pipe, since the client's URL can't be built before that.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "kelvo/mcp/client.h"
#include "kelvo/mcp/http_transport.h"
#include "kelvo/mcp/stdio_transport.h"
#include "kelvo/platform/process_reactor.h"
#include "mcp_fixture.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kelvo::mcp {
namespace {

// The SDK's Streamable HTTP server in a child of its own, on an ephemeral port.
class SdkHttpServer {
 public:
  // A failed pipe or spawn, or a child that prints no port, doesn't throw: `pid_` or `port_` stays
  // unusable and `running` tells the test.
  SdkHttpServer() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = testing::peer_script("sdk_server.mjs").string();
    const char* argv[] = {"node", script.c_str(), "http", nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    // The parent closes its copy of the write end before reading: while that copy is open, a child
    // that exits without a word would leave `fgets` waiting instead of at end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    // The port starts after the ten characters of "listening ", so "listening 8123" gives 8123.
    // The buffer is zeroed, so a line too short to reach that offset reads as 0.
    char line[128] = {};
    if (lines && std::fgets(line, sizeof line, lines))
      port_ = std::atoi(line + 10);  // "listening N"
    if (lines) std::fclose(lines);
  }
  ~SdkHttpServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  bool running() const { return pid_ > 0 && port_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class SdkPeerTest : public ::testing::Test {
 protected:
  // Throws instead of asserting, because gtest's fatal assertions only work in functions that
  // return void.
  McpClient connect(const McpTransportSpec& spec) {
    auto opened = runner.run(factory.connect(spec));
    if (!opened) throw std::runtime_error(opened.error().display());
    return McpClient(std::move(*opened));
  }
  // The text of a call's first content item, or the error's.
  std::string call(McpClient& client, const std::string& tool, kelvo::Json args,
                   bool* is_error = nullptr) {
    auto result = runner.run(client.call_tool(tool, std::move(args)));
    if (!result) return result.error().display();
    if (is_error) *is_error = result->is_error;
    return result->content[0]["text"].get<std::string>();
  }
  void exercise(McpClient& client) {
    ASSERT_TRUE(runner.run(client.initialize()));
    EXPECT_EQ((*client.server_info())["name"], "kelvo-peer");
    const auto tools = runner.run(client.list_tools());
    ASSERT_TRUE(tools) << tools.error().display();
    std::vector<std::string> names;
    for (const auto& tool : *tools) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "slow", "fail", "env"}));
    // The line feed matters over stdio, where each message is one line: it has to travel escaped
    // inside the JSON.
    EXPECT_EQ(call(client, "echo", {{"text", "héllo\nthere"}}), "héllo\nthere");
    bool failed = false;
    EXPECT_EQ(call(client, "fail", kelvo::Json::object(), &failed), "failed on purpose");
    EXPECT_TRUE(failed);
    EXPECT_EQ(call(client, "slow", {{"ms", 50}}), "slept");
    // A call the server refuses comes back as the server's error result.
    EXPECT_NE(call(client, "echo", {{"text", 5}}, &failed).find("Input validation error"),
              std::string::npos);
    EXPECT_TRUE(failed);
  }

  std::shared_ptr<platform::ProcessReactor> reactor = std::make_shared<platform::ProcessReactor>();
  std::shared_ptr<platform::HttpConnectionPool> connections =
      std::make_shared<platform::HttpConnectionPool>(kMcpConnectionPoolLimits);
  // Built from the two members above, so it must stay declared after them.
  MultiTransportFactory factory{std::make_shared<StdioTransportFactory>(reactor, nullptr),
                                std::make_shared<HttpTransportFactory>(connections)};
  testing::CoroutineRunner runner;
};

TEST_F(SdkPeerTest, TheSdksStdioServerAnswersAndSeesNoneOfOurSecrets) {
  ::setenv("KELVO_SDK_SECRET_MARKER", "s3cret", 1);
  // The marker is in our environment while the child is spawned, so its absence from the child's
  // shows that it was filtered out.
  auto client = connect(StdioSpec{
      "node", {testing::peer_script("sdk_server.mjs").string(), "stdio"}, {{"GIVEN", "yes"}}, {}});
  ::unsetenv("KELVO_SDK_SECRET_MARKER");
  exercise(client);
  const auto env = kelvo::Json::parse(call(client, "env", kelvo::Json::object()));
  EXPECT_FALSE(env.contains("KELVO_SDK_SECRET_MARKER"));
  EXPECT_EQ(env["GIVEN"], "yes");
  EXPECT_TRUE(env.contains("PATH"));
}

TEST_F(SdkPeerTest, TheSdksStreamableHttpServerKeepsOneSessionPerConnection) {
  // Declared before the clients, so it is destroyed, and its child killed, after them.
  SdkHttpServer server;
  ASSERT_TRUE(server.running());
  auto client = connect(HttpSpec{server.url(), {}});
  exercise(client);
  // A second connection is a session of its own.
  auto other = connect(HttpSpec{server.url(), {}});
  ASSERT_TRUE(runner.run(other.initialize()));
  EXPECT_EQ(call(other, "echo", {{"text", "two"}}), "two");
  EXPECT_EQ(call(client, "echo", {{"text", "one"}}), "one");
  // Posts one after another, of either session, took turns on one kept connection.
  EXPECT_EQ(connections->idle_count(), 1u);
}

}  // namespace
}  // namespace kelvo::mcp
