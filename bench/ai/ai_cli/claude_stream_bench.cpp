// 100,000 claude text-delta lines from a stand-in that is `exec cat` of a
// file, through the command-line turn into its callback, one turn per
// iteration; beside it Node (child_process, readline, JSON.parse) on the same
// stand-in. Counters: lines_per_s (wall), cpu_us_per_line (this process),
// node_lines_per_s, node_cpu_us_per_line and ratio_to_node (ours over
// Node's rate). Figures under load need the load average beside them.
// Usage: KELVO_SOURCE_DIR=<tree> build/bench/ai/ai_cli/kelvo-cli-claude-stream-bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "cli_turn_runner.h"
#include "kelvo/base/json.h"
#include "scratch_dir.h"

namespace kelvo::bench::ai_cli {
namespace {

constexpr std::size_t kLines = 100'000;

struct NodeRate {
  double lines_per_s = 0;
  double cpu_us_per_line = 0;
};

// Node's reading of the same stand-in, the best of three runs.
NodeRate node_rate(const std::filesystem::path& program) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  if (!source) throw std::runtime_error("KELVO_SOURCE_DIR is not set");
  NodeRate best;
  for (int run = 0; run < 3; ++run) {
    const std::string command = "node '" + std::string(source) +
                                "/bench/ai/ai_cli/claude_node_lines.mjs' '" + program.string() +
                                "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run node");
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("node failed: " + out);
    const auto figures = kelvo::Json::parse(out);
    if (figures["lines"] != kLines) throw std::runtime_error("node read " + out);
    const double rate = kLines / figures["seconds"].get<double>();
    if (rate > best.lines_per_s) best = {rate, figures["cpu_seconds"].get<double>() * 1e6 / kLines};
  }
  return best;
}

void BM_ClaudeDeltasThroughTheTurn(benchmark::State& state) {
  ScratchDir dir("cli-claude-stream");
  {
    std::ofstream lines(dir.path() / "lines.jsonl");
    for (std::size_t i = 0; i < kLines; ++i) lines << delta_line("word " + std::to_string(i) + " ");
  }
  const auto program = write_script(dir.path() / "claude",
                                    "exec cat '" + (dir.path() / "lines.jsonl").string() + "'");
  CliTurnRunner runner(dir.path() / "cli-workspace");
  std::size_t tokens = 0;
  double seconds = 0;
  const double cpu_at_start = process_cpu_seconds();
  for (auto _ : state) {
    tokens = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto result = runner.run(program, [&tokens](ai_types::ChatStreamEventPayload payload) {
      if (std::holds_alternative<ai_types::chat_event::Token>(payload)) ++tokens;
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result || tokens != kLines) {
      state.SkipWithError("the turn did not deliver every line");
      return;
    }
  }
  const double cpu = process_cpu_seconds() - cpu_at_start;
  const double turns = static_cast<double>(state.iterations());
  const NodeRate node = node_rate(program);
  const double rate = turns * kLines / seconds;
  state.counters["lines_per_s"] = rate;
  state.counters["cpu_us_per_line"] = cpu * 1e6 / (turns * kLines);
  state.counters["node_lines_per_s"] = node.lines_per_s;
  state.counters["node_cpu_us_per_line"] = node.cpu_us_per_line;
  state.counters["ratio_to_node"] = rate / node.lines_per_s;
}
BENCHMARK(BM_ClaudeDeltasThroughTheTurn)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kelvo::bench::ai_cli
