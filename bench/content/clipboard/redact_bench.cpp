// `redact` on 1 MiB of ordinary and of adversarial text, beside secretlint's recommended rules
// on the same texts. secretlint runs in a node child
// (tests/content/clipboard/secretlint/scan.mjs, its packages installed by scripts/setup): the
// time is the child's wall time, node's start-up included, and "lint_ms" is secretlint's own
// time on the text.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "corpus.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/process.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::clipboard_bench {
namespace {

constexpr std::size_t kTextBytes = secret_detection::kMaxScanBytes;

// Texts by the benchmark's argument: what each rule must walk through in one pass.
std::string bench_text(benchmark::State& state) {
  const auto repeated = [](std::string_view unit, std::size_t bytes = kTextBytes) {
    std::string text;
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
  };
  switch (state.range(0)) {
    case 0:
      state.SetLabel("ordinary 1 MiB");
      return ordinary_text(kTextBytes);
    case 1:
      state.SetLabel("headers without an end");
      return repeated("-----BEGIN RSA PRIVATE KEY-----\n");
    case 2:
      state.SetLabel("one digit run");
      return std::string(kTextBytes, '4');
    case 3:
      state.SetLabel("digits with single blanks");
      return repeated("4 ");
    default:
      state.SetLabel("token segments without their dots");
      return repeated("eyJ-", kTextBytes - 1) + ".";
  }
}

void BM_Redact(benchmark::State& state) {
  const std::string text = bench_text(state);
  for (auto _ : state) benchmark::DoNotOptimize(secret_detection::redact(text));
}
BENCHMARK(BM_Redact)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_Secretlint(benchmark::State& state) {
  const std::filesystem::path dir = KELVO_SECRETLINT_DIR;
  const std::string text = bench_text(state);
  if (!std::filesystem::is_directory(dir / "node_modules")) {
    state.SkipWithError("secretlint is not installed (run scripts/setup)");
    return;
  }
  auto spec = platform::ProcessSpec::of("node", {(dir / "scan.mjs").string()});
  spec.stdin_data = kelvo::Json::array({text}).dump();
  spec.deadline = std::chrono::minutes(10);
  double lint_ms = 0;
  for (auto _ : state) {
    const auto scan = platform::run(spec);
    if (!scan || scan->exit_code != 0) {
      state.SkipWithError(scan && scan->timed_out ? "secretlint ran over 10 minutes"
                                                  : "secretlint failed");
      return;
    }
    lint_ms += kelvo::Json::parse(scan->stdout_text).at(0).at("ms").get<double>();
  }
  state.counters["lint_ms"] = lint_ms / double(state.iterations());
}
BENCHMARK(BM_Secretlint)->DenseRange(0, 4)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::clipboard_bench
