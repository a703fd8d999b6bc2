// Spawn to first token of a codex turn: the isolated home, the launch, the
// handshake, the thread and the turn, over a fake app server in bash that
// answers each request as soon as it has read it. Wall time is the manual
// time from the start of the turn to its first token; "cpu_ms" is this
// process's CPU time per turn (the fake's own is not in it).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include "kelvo/codex_client/codex_client.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/platform/process_reactor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFakeAppServer = R"(#!/bin/bash
read -r line; echo '{"id":1,"result":{}}'
read -r line
read -r line; echo '{"id":2,"result":{"thread":{"id":"t"}}}'
read -r line; echo '{"id":3,"result":{}}'
echo '{"method":"item/agentMessage/delta","params":{"delta":"first"}}'
echo '{"method":"turn/completed","params":{}}'
read -r line
)";

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct TurnTiming {
  std::promise<Clock::time_point> first_token;
  std::once_flag once;
  std::promise<bool> ended;
};

boost::asio::awaitable<void> run_turn(std::shared_ptr<kelvo::platform::ProcessReactor> reactor,
                                      kelvo::codex_client::CodexTurnRequest request,
                                      std::shared_ptr<TurnTiming> timing) {
  auto turn = kelvo::codex_client::CodexClient::stream_turn(
      std::move(reactor), std::move(request),
      [timing](kelvo::ai_types::ChatStreamEventPayload event) {
        if (std::holds_alternative<kelvo::ai_types::chat_event::Token>(event))
          std::call_once(timing->once, [&] { timing->first_token.set_value(Clock::now()); });
      });
  auto result = co_await std::move(turn);
  timing->ended.set_value(result.has_value());
}

void BM_CodexSpawnToFirstToken(benchmark::State& state) {
  const auto root =
      std::filesystem::temp_directory_path() / ("kelvo-codex-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "user" / ".codex");
  std::filesystem::create_directories(root / "cli-workspace");
  std::ofstream(root / "user" / ".codex" / "auth.json") << "{}";
  std::ofstream(root / "codex") << kFakeAppServer;
  ::chmod((root / "codex").c_str(), 0755);
  ::setenv("HOME", (root / "user").c_str(), 1);
  ::unsetenv("CODEX_HOME");

  kelvo::host::AsyncRuntime runtime;
  auto reactor = std::make_shared<kelvo::platform::ProcessReactor>();
  const kelvo::codex_client::CodexTurnRequest request{
      root / "codex",     "hello", "gpt-x", std::nullopt, {"calculator"}, root / "cli-workspace",
      root / "codex-home"};
  double cpu = 0;
  for (auto _ : state) {
    auto timing = std::make_shared<TurnTiming>();
    auto first = timing->first_token.get_future();
    auto ended = timing->ended.get_future();
    const double cpu_before = process_cpu_seconds();
    const auto started = Clock::now();
    runtime.coroutines().spawn(run_turn(reactor, request, timing));
    const auto first_at = first.get();
    state.SetIterationTime(std::chrono::duration<double>(first_at - started).count());
    if (!ended.get()) state.SkipWithError("the turn failed");
    cpu += process_cpu_seconds() - cpu_before;
  }
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_CodexSpawnToFirstToken)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
