/*
 * Tests the stdio transport with real child processes: how output is cut into messages, which
 * environment and directory a child gets, how a command is replaced by a managed runtime, and how
 * a child's death shows. Most tests start a Python script through `peer`, in the mode named by its
 * arguments, and read with `next`, which turns a message, an error or the end into one comparable
 * string. The runner finishes each coroutine before the next step, so the tests read as sequential
 * code. Command resolution and environment filtering are also checked as plain functions, without
 * a child.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "kelvo/base/json.h"
#include "kelvo/mcp/client.h"
#include "kelvo/mcp/sidecar.h"
#include "kelvo/mcp/stdio_transport.h"
#include "kelvo/platform/process_reactor.h"
#include "mcp_fixture.h"
#include "temp_directory.h"

namespace kelvo::mcp {
namespace {

// Hands the factory whichever paths a test has set; both start empty, which stands for no managed
// runtime. A name other than "bun" gets the `uv` path.
class FixedRuntimes final : public RuntimeResolver {
 public:
  std::optional<std::filesystem::path> bun, uv;
  std::optional<std::filesystem::path> resolve(const std::string& runtime) const override {
    return runtime == "bun" ? bun : uv;
  }
};

// True once the process is gone (or only a zombie no one has reaped yet).
bool process_gone(pid_t pid) {
  // Signal 0 only asks whether the pid exists. A failure other than ESRCH, such as EPERM, means
  // there is still a process.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the command name, which is in parentheses and may itself contain a
  // ")", hence the search from the right: in "123 (sh) Z 1" the last ")" is at 7 and the state at
  // 9. An unreadable file gives an empty line and the answer false.
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

class StdioTransportTest : public ::testing::Test {
 protected:
  // A refused connection is recorded as a test failure and gives null, so tests that expect a
  // refusal call the factory themselves.
  std::unique_ptr<Transport> open(StdioSpec spec) {
    auto opened = runner.run(factory.connect(std::move(spec)));
    if (!opened) ADD_FAILURE() << opened.error().display();
    return opened ? std::move(*opened) : nullptr;
  }
  std::unique_ptr<Transport> peer(std::vector<std::string> args, StdioSpec spec = {}) {
    spec.command = "python3";
    spec.args = {testing::peer_script("stdio_peer.py").string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return open(std::move(spec));
  }
  std::string next(Transport& transport) {
    auto got = runner.run(transport.recv());
    if (!got) return "error: " + got.error().display();
    return *got ? **got : "<end>";
  }

  std::shared_ptr<platform::ProcessReactor> reactor = std::make_shared<platform::ProcessReactor>();
  // Kept under its concrete type so that a test can set a path after the factory has been built
  // around the same object.
  std::shared_ptr<FixedRuntimes> runtimes = std::make_shared<FixedRuntimes>();
  StdioTransportFactory factory{reactor, runtimes};
  testing::CoroutineRunner runner;
  kelvo::testing::TempDir dir;
};

TEST_F(StdioTransportTest, LinesLoseOneCarriageReturnAndTheLastComesWithoutItsLineFeed) {
  auto transport = peer({"lines"});
  // The end is asked for twice because it has to stay the answer once the output is over.
  for (const char* expected : {"one", "", "two\r", "last", "<end>", "<end>"})
    EXPECT_EQ(next(*transport), expected);
  // The child is gone: a write has nowhere to go.
  const auto sent = runner.run(transport->send("{}"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), McpClientError::Kind::Io);
  EXPECT_TRUE(runner.run(transport->close()));
}

TEST_F(StdioTransportTest, BadOutputEndsTheConnectionWithItsError) {
  auto bad = peer({"bad-utf8"});
  EXPECT_EQ(next(*bad), "error: transport error: Unable to decode input as UTF8");
  auto huge = peer({"huge", "65"});
  EXPECT_EQ(next(*huge), "error: protocol error: server message over 64 MiB");
  // A server writing much to its error stream is drained, not stalled.
  auto chatty = peer({"stderr-flood"});
  EXPECT_EQ(next(*chatty), "done");
}

TEST_F(StdioTransportTest, TheChildGetsOnlyTheKeptVariablesTheSpecsEnvAndItsDirectory) {
  ::setenv("KELVO_TEST_SECRET_MARKER", "s3cret", 1);
  StdioSpec spec;
  spec.env = {{"EXTRA", "1"}, {"HOME", "/elsewhere"}};
  spec.cwd = dir.path().string();
  auto transport = peer({"env"}, spec);
  ::unsetenv("KELVO_TEST_SECRET_MARKER");
  const auto seen = kelvo::Json::parse(next(*transport));
  const auto& env = seen["env"];
  EXPECT_FALSE(env.contains("KELVO_TEST_SECRET_MARKER"));
  EXPECT_EQ(env["EXTRA"], "1");
  EXPECT_EQ(env["HOME"], "/elsewhere");
  EXPECT_TRUE(env.contains("PATH"));
  // Compared in canonical form because the temporary path may lead through a symbolic link, which
  // the child's own working directory has resolved.
  EXPECT_EQ(std::filesystem::path(seen["cwd"].get<std::string>()),
            std::filesystem::canonical(dir.path()));

  spec.cwd = (dir / "missing").string();
  spec.command = "python3";
  spec.args = {"-c", "pass"};
  const auto refused = runner.run(factory.connect(spec));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), McpClientError::Kind::Transport);
}

TEST_F(StdioTransportTest, OpeningRefusesWhatCannotRun) {
  struct Case {
    McpTransportSpec spec;
    const char* error;
  };
  const Case cases[] = {
      {HttpSpec{"https://h/mcp", {}},
       "transport error: StdioTransportFactory cannot handle Http spec"},
      {StdioSpec{"", {}, {}, {}}, "transport error: empty command"},
      {StdioSpec{"uvx", {"pkg"}, {}, {}},
       "transport error: uvx not found on PATH and no bundled uv available"},
      {StdioSpec{"no-such-mcp-server-program", {}, {}, {}}, "transport error: "},
  };
  for (const auto& c : cases) {
    const auto opened = runner.run(factory.connect(c.spec));
    ASSERT_FALSE(opened) << c.error;
    EXPECT_TRUE(opened.error().display().starts_with(c.error)) << opened.error().display();
  }
}

TEST_F(StdioTransportTest, AMissingLauncherRunsOnTheManagedRuntimeWithItsWords) {
  // A fake uv that records its arguments beside itself.
  const auto fake_uv = dir / "uv";
  {
    // The inner block closes the file before it is run: the text is flushed by then, and Linux
    // refuses to execute a file still open for writing.
    std::ofstream script(fake_uv);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n";
  }
  std::filesystem::permissions(fake_uv, std::filesystem::perms::owner_all);
  runtimes->uv = fake_uv;
  auto transport = open(StdioSpec{"uvx", {"mcp-server-time", "--local"}, {}, {}});
  ASSERT_TRUE(transport);
  // The script prints nothing, so the first read is the end of its output, which comes when it
  // exits. Only then is `argv` sure to be complete.
  EXPECT_EQ(next(*transport), "<end>");
  EXPECT_EQ(kelvo::testing::read_file(dir / "argv"), "tool\nrun\nmcp-server-time\n--local\n");
}

TEST(CommandResolutionTest, TheRewriteTableAppliesOnlyToCommandsOffThePath) {
  const std::filesystem::path bun = "/rt/bun", uv = "/rt/uv";
  const auto nowhere = [](const std::string&) { return false; };
  const auto everywhere = [](const std::string&) { return true; };
  struct Case {
    const char* command;
    bool on_path;
    bool runtimes;
    const char* outcome;  // program and arguments joined by blanks, or the error's text
  };
  // Only bare names are rewritten, so "/opt/x/python3" stays as it is, and "deno", which has no
  // replacement, passes through even off the path. With both runtimes absent, a rewritable name
  // becomes an error instead.
  const Case cases[] = {
      {"npx", true, true, "npx pkg"},
      {"npx", false, true, "/rt/bun x pkg"},
      {"bun", false, true, "/rt/bun pkg"},
      {"node", false, true, "/rt/bun run pkg"},
      {"uv", false, true, "/rt/uv pkg"},
      {"uvx", false, true, "/rt/uv tool run pkg"},
      {"python", false, true, "/rt/uv run python -- pkg"},
      {"python3", false, true, "/rt/uv run python -- pkg"},
      {"deno", false, true, "deno pkg"},
      {"/opt/x/python3", false, true, "/opt/x/python3 pkg"},
      {"npx", false, false, "npx not found on PATH and no bundled bun available"},
      {"node", false, false, "node not found on PATH and no bundled bun available"},
      {"python3", false, false, "python not found on PATH and no bundled uv available"},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_command_with_probe(
        c.command, {"pkg"}, c.runtimes ? std::optional(bun) : std::nullopt,
        c.runtimes ? std::optional(uv) : std::nullopt,
        c.on_path ? std::function<bool(const std::string&)>(everywhere) : nowhere);
    std::string outcome;
    if (resolved) {
      outcome = resolved->program;
      for (const auto& arg : resolved->args) outcome += " " + arg;
    } else {
      outcome = resolved.error().text();
    }
    EXPECT_EQ(outcome, c.outcome) << c.command;
  }
  EXPECT_EQ(runtime_for_command("python3"), "uv");
  EXPECT_EQ(runtime_for_command("/usr/bin/node"), std::nullopt);
  EXPECT_TRUE(system_command_exists("sh"));
  EXPECT_TRUE(system_command_exists("/bin/sh"));
  EXPECT_FALSE(system_command_exists("no-such-mcp-server-program"));
}

TEST_F(StdioTransportTest, TheClientSpeaksToARealChildAndSeesItDie) {
  const auto log = dir / "received";
  McpClient client(peer({"record", log.string()}));
  ASSERT_TRUE(runner.run(client.initialize()));
  const auto tools = runner.run(client.list_tools());
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ((*tools)[0].name, "echo");
  const auto called = runner.run(client.call_tool("echo", kelvo::Json::parse(R"({"a":"ü"})")));
  ASSERT_TRUE(called);
  // The peer answers with the arguments as JSON text of its own, with ü written as an escape,
  // while the log below holds the raw UTF-8 the client sent.
  EXPECT_EQ(called->content[0]["text"], R"({"a": "\u00fc"})");
  const auto received = kelvo::testing::read_file(log);
  EXPECT_TRUE(received.starts_with(R"({"id":1,"jsonrpc":"2.0","method":"initialize",)"));
  // Ids count requests only: initialize is 1, the notification has none, tools/list is 2 and
  // tools/call 3.
  EXPECT_NE(received.find("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\","
                          "\"params\":{}}\n{\"id\":2,"),
            std::string::npos);
  EXPECT_TRUE(received.ends_with(
      "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":"
      "{\"a\":\"ü\"},\"name\":\"echo\"}}\n"));

  McpClient dying(peer({"die-mid-call"}));
  ASSERT_TRUE(runner.run(dying.list_tools()));
  const auto died = runner.run(dying.call_tool("t", kelvo::Json::object()));
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().kind(), McpClientError::Kind::ServerExited);
}

TEST_F(StdioTransportTest, DroppingTheTransportKillsTheWholeGroup) {
  // The shell puts `sleep` in the background, prints its pid and waits, so there is a grandchild
  // that a signal to the shell alone would leave running.
  auto transport = open(StdioSpec{"sh", {"-c", "sleep 1000 & echo $!; wait; true"}, {}, {}});
  ASSERT_TRUE(transport);
  const pid_t grandchild = std::stoi(next(*transport));
  EXPECT_FALSE(process_gone(grandchild));
  transport.reset();
  // A killed process doesn't vanish at once, so the test polls, for ten seconds at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_gone(grandchild) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(StdioEnvironmentTest, KeepsTheRunningVariablesAndLayersTheSpecOverThem) {
  // Of these, the key and LD_PRELOAD are dropped, PATH, LC_ALL and DISPLAY keep their order, and
  // HOME leaves its place to come after them with the spec's value.
  const std::vector<std::string> ours = {"PATH=/bin",  "AWS_SECRET_ACCESS_KEY=x", "LC_ALL=C",
                                         "HOME=/root", "LD_PRELOAD=/evil.so",     "DISPLAY=:1"};
  EXPECT_EQ(
      stdio_child_environment(ours, {{"HOME", "/h"}, {"TOKEN", "t"}}),
      (std::vector<std::string>{"PATH=/bin", "LC_ALL=C", "DISPLAY=:1", "HOME=/h", "TOKEN=t"}));
}

}  // namespace
}  // namespace kelvo::mcp
