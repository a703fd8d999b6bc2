// A claude turn of 5,000 text-delta lines written at 100 lines a second, each
// carrying the CLOCK_MONOTONIC time it was written at, through the turn and
// its callback onto the host's event bus to a page's window subscription, as
// the runner's events reach a page. The latency is the page's receiving time
// less the writing time. Counters: p50_us, p99_us, max_us of it, and
// cpu_us_per_line (this process). Beside it the floor on the same machine: a
// thread blocked on the stand-in's pipe, timing each line it reads. Each
// iteration takes 50 s. Figures under load need the load average beside them.
// Usage: build/bench/ai/ai_cli/kelvo-cli-claude-token-latency-bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "cli_turn_runner.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "scratch_dir.h"

namespace kelvo::bench::ai_cli {
namespace {

constexpr int kLines = 5'000;
constexpr const char* kPage = "main";
constexpr const char* kEvent = "ai_chat_turn_payload";

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

// Writes line i at start + i * 10 ms, its text the time it is written at.
const char* const kPacedWriter = R"(import os, sys, time
prefix = b'{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"'
start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
for i in range(int(sys.argv[1])):
    target = start + i * 10_000_000
    while (now := time.clock_gettime_ns(time.CLOCK_MONOTONIC)) < target:
        time.sleep((target - now) / 1e9)
    os.write(1, prefix + str(time.clock_gettime_ns(time.CLOCK_MONOTONIC)).encode() + b'"}}}\n')
)";

void BM_ClaudeTokenToPageLatency(benchmark::State& state) {
  ScratchDir dir("cli-claude-latency");
  std::ofstream(dir.path() / "paced.py") << kPacedWriter;
  const auto program =
      write_script(dir.path() / "claude", "exec python3 '" + (dir.path() / "paced.py").string() +
                                              "' " + std::to_string(kLines));
  CliTurnRunner runner(dir.path() / "cli-workspace");
  host::EventBus events;
  std::mutex mutex;
  std::vector<double> latencies_us;
  const auto page =
      events.subscribe_window(kPage, [&](const std::string& name, const kelvo::Json& payload) {
        const long long received = monotonic_ns();
        if (name != kEvent || payload["event"]["type"] != "token") return;
        const long long written = std::stoll(payload["event"]["text"].get<std::string>());
        std::lock_guard lock(mutex);
        latencies_us.push_back(static_cast<double>(received - written) / 1e3);
      });
  const double cpu_at_start = process_cpu_seconds();
  for (auto _ : state) {
    const auto result = runner.run(program, [&events](ai_types::ChatStreamEventPayload payload) {
      if (const auto* token = std::get_if<ai_types::chat_event::Token>(&payload))
        events.emit_to(kPage, kEvent,
                       {{"turn", 1}, {"event", {{"type", "token"}, {"text", token->token}}}});
    });
    if (!result) {
      state.SkipWithError("the turn failed");
      return;
    }
  }
  std::lock_guard lock(mutex);
  if (latencies_us.size() != static_cast<std::size_t>(kLines) * state.iterations()) {
    state.SkipWithError("the page missed tokens");
    return;
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.5);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["max_us"] = *std::max_element(latencies_us.begin(), latencies_us.end());
  state.counters["cpu_us_per_line"] =
      (process_cpu_seconds() - cpu_at_start) * 1e6 / static_cast<double>(latencies_us.size());
}
BENCHMARK(BM_ClaudeTokenToPageLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BarePipeReaderLatency(benchmark::State& state) {
  ScratchDir dir("cli-bare-latency");
  std::ofstream(dir.path() / "paced.py") << kPacedWriter;
  const std::string script = (dir.path() / "paced.py").string();
  const std::string count = std::to_string(kLines);
  std::vector<double> latencies_us;
  for (auto _ : state) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(count.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string pending;
    char buffer[8192];
    ssize_t got = 0;
    while (!failed && (got = ::read(out[0], buffer, sizeof buffer)) > 0) {
      const long long received = monotonic_ns();
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;
           pending.erase(0, end + 1)) {
        const auto at = pending.rfind("\"text\":\"", end);
        const long long written = std::stoll(pending.substr(at + 8, end - at - 8));
        latencies_us.push_back(static_cast<double>(received - written) / 1e3);
      }
    }
    ::close(out[0]);
    if (!failed) ::waitpid(pid, nullptr, 0);
  }
  if (latencies_us.size() != static_cast<std::size_t>(kLines) * state.iterations()) {
    state.SkipWithError("lines went missing");
    return;
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.5);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["max_us"] = *std::max_element(latencies_us.begin(), latencies_us.end());
}
BENCHMARK(BM_BarePipeReaderLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvo::bench::ai_cli
