// From the start of a claude turn (its executable's lookup, the prompt and
// arguments, posix_spawn of the stand-in, `exec cat` of one text-delta line)
// to that line's token in the turn's callback, one turn per iteration.
// Counters: p50_us, p99_us and max_us of that time, cpu_us_per_turn (this
// process). Beside it the floor: posix_spawn of the same stand-in by hand,
// to its first line read from the pipe. Figures under load need the load
// average beside them.
// Usage: build/bench/ai/ai_cli/kelvo-cli-claude-first-token-bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "cli_turn_runner.h"
#include "scratch_dir.h"

namespace kelvo::bench::ai_cli {
namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

void BM_ClaudeSpawnToFirstToken(benchmark::State& state) {
  ScratchDir dir("cli-claude-first-token");
  std::ofstream(dir.path() / "line.jsonl") << delta_line("first");
  const auto program = write_script(dir.path() / "claude",
                                    "exec cat '" + (dir.path() / "line.jsonl").string() + "'");
  CliTurnRunner runner(dir.path() / "cli-workspace");
  std::vector<double> took_us;
  const double cpu_at_start = process_cpu_seconds();
  for (auto _ : state) {
    const auto started = Clock::now();
    Clock::time_point first{};
    const auto result = runner.run(program, [&first](ai_types::ChatStreamEventPayload payload) {
      if (first == Clock::time_point{} &&
          std::holds_alternative<ai_types::chat_event::Token>(payload))
        first = Clock::now();
    });
    if (!result || first == Clock::time_point{}) {
      state.SkipWithError("the turn gave no token");
      return;
    }
    took_us.push_back(std::chrono::duration<double, std::micro>(first - started).count());
  }
  state.counters["p50_us"] = percentile(took_us, 0.5);
  state.counters["p99_us"] = percentile(took_us, 0.99);
  state.counters["max_us"] = *std::max_element(took_us.begin(), took_us.end());
  state.counters["cpu_us_per_turn"] =
      (process_cpu_seconds() - cpu_at_start) * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClaudeSpawnToFirstToken)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_BarePosixSpawnToFirstLine(benchmark::State& state) {
  ScratchDir dir("cli-bare-first-line");
  std::ofstream(dir.path() / "line.jsonl") << delta_line("first");
  const auto program = write_script(dir.path() / "claude",
                                    "exec cat '" + (dir.path() / "line.jsonl").string() + "'");
  std::vector<double> took_us;
  for (auto _ : state) {
    const auto started = Clock::now();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (!failed && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    const auto first = Clock::now();
    ::close(out[0]);
    if (!failed) ::waitpid(pid, nullptr, 0);
    if (failed || line.empty()) {
      state.SkipWithError("the stand-in printed nothing");
      return;
    }
    took_us.push_back(std::chrono::duration<double, std::micro>(first - started).count());
  }
  state.counters["p50_us"] = percentile(took_us, 0.5);
  state.counters["p99_us"] = percentile(took_us, 0.99);
  state.counters["max_us"] = *std::max_element(took_us.begin(), took_us.end());
}
BENCHMARK(BM_BarePosixSpawnToFirstLine)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
}  // namespace kelvo::bench::ai_cli
