// End to end through the MCP server mode: the chat turn's codex app server,
// a fake in Node (tests/mcp/peers/codex_app_server_peer.mjs), starts the
// server its "-c" arguments name with the MCP SDK's stdio client, finds
// exactly the allowed tools and calls calculator; the answer reaches the turn
// as tokens. The server it starts is this test program, which runs the
// product's server mode when its arguments ask for it (see main below).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include "kelvo/app/process_entry.h"
#include "kelvo/codex_client/codex_client.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/platform/process_reactor.h"
#include "temp_directory.h"

namespace kelvo::codex_client {
namespace {

using kelvo::testing::TempDir;
using namespace std::chrono_literals;
using Payloads = std::vector<ai_types::ChatStreamEventPayload>;

boost::asio::awaitable<void> finish_turn(
    boost::asio::awaitable<Expected<void, ai_types::AiError>> turn,
    std::shared_ptr<std::promise<std::optional<std::string>>> done) {
  auto result = co_await std::move(turn);
  done->set_value(result ? std::nullopt : std::optional(result.error().message()));
}

TEST(CodexMcpEndToEndTest, TheFakeCodexCallsCalculatorThroughTheServerMode) {
  TempDir dir;
  std::filesystem::create_directories(dir / "user" / ".codex");
  std::ofstream(dir / "user" / ".codex" / "auth.json") << "{}";
  std::filesystem::create_directories(dir / "cli-workspace");
  ::setenv("HOME", (dir / "user").c_str(), 1);
  ::unsetenv("CODEX_HOME");
  const auto codex = dir / "codex";
  std::ofstream(codex) << "#!/bin/bash\nexec node '" KELVO_CODEX_PEER "' \"$@\"\n";
  ::chmod(codex.c_str(), 0755);

  host::AsyncRuntime runtime;
  auto reactor = std::make_shared<platform::ProcessReactor>();
  std::mutex mutex;
  Payloads events;
  auto sink = [&](ai_types::ChatStreamEventPayload payload) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(payload));
  };
  CodexTurnRequest request{codex,
                           "what is 2+2*3?",
                           std::nullopt,
                           std::nullopt,
                           {"calculator", "fs-read"},
                           dir / "cli-workspace",
                           dir / "codex-home"};
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto failure = done->get_future();
  runtime.coroutines().spawn(finish_turn(CodexClient::stream_turn(reactor, request, sink), done));
  ASSERT_EQ(failure.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(failure.get(), std::nullopt);
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (Payloads{ai_types::chat_event::Token{"2+2*3 = "},
                              ai_types::chat_event::Token{"8"}, ai_types::chat_event::Done{}}));
}

}  // namespace
}  // namespace kelvo::codex_client

int main(int argc, char** argv) {
  // As kelvo::main does, for the server mode this program also runs.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  if (kelvo::app::selects_mcp_mode(args))
    return kelvo::app::run_mcp_server_mode(args, STDIN_FILENO);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
