// File index over a generated tree (make_tree.py; run_bench.sh builds it on
// tmpfs). The tree is named by KELVO_FILE_INDEX_BENCH_TREE; without it every
// benchmark is skipped.

#include <benchmark/benchmark.h>

#include <gperftools/malloc_extension_c.h>
#include <time.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/file_index/index.h"
#include "kelvo/file_index/learning.h"
#include "kelvo/file_index/matcher.h"
#include "kelvo/file_index/query.h"
#include "snapshot.h"
#include "walker.h"

namespace kelvo::file_index {
namespace {

constexpr std::size_t kBudget = 1'000'000;
constexpr std::uint64_t kNow = 1'800'000'000;

const char* tree_root() { return std::getenv("KELVO_FILE_INDEX_BENCH_TREE"); }

std::string query_text() {
  const char* text = std::getenv("KELVO_FILE_INDEX_BENCH_QUERY");
  return text ? text : "invoice_20";
}

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

const FileIndex& shared_index() {
  static const FileIndex index = [] {
    auto walked = walk_root(tree_root(), {}, kBudget);
    return FileIndex::build({tree_root()}, std::move(walked.entries), kNow);
  }();
  return index;
}

std::string snapshot_path() { return std::string(tree_root()) + "-" + snapshot::kFileName; }

bool skip_without_tree(benchmark::State& state) {
  if (tree_root()) return false;
  state.SkipWithError("KELVO_FILE_INDEX_BENCH_TREE is not set");
  return true;
}

// Resident memory of a loaded arena: the growth of the process while the
// snapshot of the tree is loaded, after everything else has been freed; and
// the arena's own count of its heap bytes.
void BM_MemoryPerEntry(benchmark::State& state) {
  if (skip_without_tree(state)) return;
  {
    auto walked = walk_root(tree_root(), {}, kBudget);
    const auto index = FileIndex::build({tree_root()}, std::move(walked.entries), kNow);
    if (!snapshot::save(index, snapshot_path())) state.SkipWithError("save failed");
  }
  for (auto _ : state) {
    // The allocator keeps freed memory for reuse unless told to hand it back.
    MallocExtension_ReleaseFreeMemory();
    const std::size_t before = resident_kib();
    auto index = snapshot::load(snapshot_path());
    MallocExtension_ReleaseFreeMemory();
    const std::size_t after = resident_kib();
    if (!index) {
      state.SkipWithError("load failed");
      break;
    }
    const double rows = static_cast<double>(index->row_count());
    state.counters["rss_bytes_per_entry"] = (static_cast<double>(after) - before) * 1024.0 / rows;
    state.counters["arena_bytes_per_entry"] = static_cast<double>(index->memory_bytes()) / rows;
    state.counters["entries"] = rows;
  }
}
BENCHMARK(BM_MemoryPerEntry)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FullWalk(benchmark::State& state) {
  if (skip_without_tree(state)) return;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto result = walk_root(tree_root(), {}, kBudget);
    entries = result.entries.size();
    benchmark::DoNotOptimize(result);
    // Freeing the million paths is the index build's, which takes the list over.
    state.PauseTiming();
    result = {};
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(entries);
}
// The walk's workers are threads of their own: its CPU time is the process's.
BENCHMARK(BM_FullWalk)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_BuildArena(benchmark::State& state) {
  if (skip_without_tree(state)) return;
  const auto walked = walk_root(tree_root(), {}, kBudget);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = walked.entries;
    state.ResumeTiming();
    auto index = FileIndex::build({tree_root()}, std::move(copy), kNow);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BuildArena)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SnapshotSave(benchmark::State& state) {
  if (skip_without_tree(state)) return;
  const FileIndex& index = shared_index();
  for (auto _ : state) {
    if (!snapshot::save(index, snapshot_path())) state.SkipWithError("save failed");
  }
  std::ifstream file(snapshot_path(), std::ios::binary | std::ios::ate);
  state.counters["file_bytes"] = static_cast<double>(file.tellg());
}
BENCHMARK(BM_SnapshotSave)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SnapshotLoad(benchmark::State& state) {
  if (skip_without_tree(state)) return;
  if (!snapshot::save(shared_index(), snapshot_path())) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = snapshot::load(snapshot_path());
    if (!loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_SnapshotLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

std::chrono::nanoseconds thread_cpu_now() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Types the query one character at a time, as the front end sends it, and
// reports the latency percentiles over every keystroke of every round, in
// wall time and ("cpu_") in the thread's CPU time, which a busy machine's
// waits for a core do not inflate.
void BM_TypingQuery(benchmark::State& state) {
  if (skip_without_tree(state)) return;
  const FileIndex& index = shared_index();
  const LearningCache learning;
  Matcher matcher;
  const std::string text = query_text();
  std::vector<double> micros;
  std::vector<double> cpu_micros;
  std::size_t last_hits = 0;
  for (auto _ : state) {
    std::optional<QueryCache> cache;
    for (std::size_t length = 1; length <= text.size(); ++length) {
      const auto cpu_start = thread_cpu_now();
      const auto start = std::chrono::steady_clock::now();
      auto response = execute(index, learning, matcher, cache, text.substr(0, length),
                              {.limit = 50}, kNow, [] { return false; });
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
      cpu_micros.push_back(
          std::chrono::duration<double, std::micro>(thread_cpu_now() - cpu_start).count());
      last_hits = response.hits.size();
      benchmark::DoNotOptimize(response);
    }
  }
  std::sort(micros.begin(), micros.end());
  std::sort(cpu_micros.begin(), cpu_micros.end());
  auto percentile = [](const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
  };
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["max_us"] = micros.back();
  state.counters["cpu_p50_us"] = percentile(cpu_micros, 0.50);
  state.counters["cpu_p99_us"] = percentile(cpu_micros, 0.99);
  state.counters["cpu_max_us"] = cpu_micros.back();
  state.counters["hits"] = static_cast<double>(last_hits);
}
BENCHMARK(BM_TypingQuery)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace kelvo::file_index
