// The walkthrough's cost per launch on a "usage.db" of 100,000 launch rows
// (500 items x 200 days) with the fourteen built-in and 30 extension tasks:
// a launch that can complete nothing (relevance only), a relevant launch's
// full evaluation, and the snapshot "get_walkthrough" builds. Each call is
// timed on its own; the counters give p50 and p99 in milliseconds. The
// sparse history spreads the same rows over 400 days, each extension's items
// on every other one, so the days its items share are read row by row.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kelvo/extension_discovery/builtin.h"
#include "kelvo/usage/usage.h"
#include "service.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;
using walkthrough::WalkthroughTask;

struct Fixture {
  fs::path dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::optional<storage::DataStore> data;
  std::shared_ptr<usage::UsageState> usage;
  std::shared_ptr<walkthrough::WalkthroughState> registry =
      std::make_shared<walkthrough::WalkthroughState>();
  std::shared_ptr<walkthrough::WalkthroughService> service;

  explicit Fixture(bool sparse)
      : dir(fs::temp_directory_path() /
            ("kelvo-walkthrough-bench-" + std::to_string(::getpid()) + (sparse ? "-sparse" : ""))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    data = *storage::DataStore::initialize(dir);
    usage = *usage::UsageState::open((dir / "usage.db").string(), clock);
    // 500 items x 200 days, written by the sqlite3 shell in one transaction.
    const fs::path script = dir / "fill.sql";
    std::ofstream(script)
        << "BEGIN;\n"
           "WITH RECURSIVE i(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM i WHERE n < 499),\n"
           "d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 199)\n"
           "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
           "SELECT 'launch', 'cmd_ext' || (i.n % 30) || '_item' || i.n,\n"
           "       date('2025-01-01', '+' || (d.n * " +
               std::string(sparse ? "2 + i.n % 2" : "1") +
               ") || ' days'), 1 + (i.n + d.n) % 3, 0 FROM i, d;\n"
               "COMMIT;\n";
    const std::string fill =
        "sqlite3 '" + (dir / "usage.db").string() + "' < '" + script.string() + "'";
    if (std::system(fill.c_str()) != 0) std::abort();
    std::vector<extension_manifest::WalkthroughContribution> contributions;
    for (const auto& record : extension_discovery::get_builtin_records())
      if (record.manifest.walkthrough)
        contributions.push_back({record.manifest.id, *record.manifest.walkthrough});
    auto tasks = walkthrough::qualify_all(std::move(contributions));
    for (int n = 0; n < 30; ++n) {
      WalkthroughTask task;
      task.id = "wt_ext" + std::to_string(n) + "_habit";
      task.extension_id = "ext" + std::to_string(n);
      task.title = "Habit";
      // Never reached: every relevant launch evaluates the whole history.
      task.completion =
          extension_manifest::CountRule{"cmd_ext" + std::to_string(n) + "_*", 4000000000u, 300u};
      tasks.push_back(std::move(task));
    }
    service = std::make_shared<walkthrough::WalkthroughService>(*data, usage, registry, clock);
    registry->replace(std::move(tasks), {});
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f(false);
  return f;
}

Fixture& sparse_fixture() {
  static Fixture f(true);
  return f;
}

template <class F>
void timed(benchmark::State& state, F call) {
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(millis.begin(), millis.end());
  const auto percentile = [&](double p) {
    return millis[std::min(millis.size() - 1, static_cast<std::size_t>(p * millis.size()))];
  };
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p99_ms"] = percentile(0.99);
}

void BM_LaunchThatCanCompleteNothing(benchmark::State& state) {
  auto& f = fixture();
  timed(state, [&] {
    auto latched = f.service->on_item_launched("app_unrelated");
    if (!latched || !latched->empty()) std::abort();
  });
}
BENCHMARK(BM_LaunchThatCanCompleteNothing)->Iterations(2000);

void BM_RelevantLaunchEvaluates(benchmark::State& state) {
  auto& f = fixture();
  timed(state, [&] {
    auto latched = f.service->on_item_launched("cmd_ext7_item7");
    if (!latched) std::abort();
  });
}
BENCHMARK(BM_RelevantLaunchEvaluates)->Iterations(50);

void BM_RelevantLaunchOnASparseHistory(benchmark::State& state) {
  auto& f = sparse_fixture();
  timed(state, [&] {
    auto latched = f.service->on_item_launched("cmd_ext7_item7");
    if (!latched) std::abort();
  });
}
BENCHMARK(BM_RelevantLaunchOnASparseHistory)->Iterations(50);

void BM_SnapshotOfASparseHistory(benchmark::State& state) {
  auto& f = sparse_fixture();
  timed(state, [&] {
    auto snapshot = f.service->snapshot();
    if (!snapshot) std::abort();
    benchmark::DoNotOptimize(snapshot);
  });
}
BENCHMARK(BM_SnapshotOfASparseHistory)->Iterations(50);

// What reading every launch row one by one costs, as the evaluation did before the summary.
void BM_ReadLaunchRows(benchmark::State& state) {
  auto& f = fixture();
  timed(state, [&] {
    auto rows = f.usage->all_launches();
    if (!rows || rows->size() != 100000) std::abort();
  });
}
BENCHMARK(BM_ReadLaunchRows)->Iterations(50);

void BM_Snapshot(benchmark::State& state) {
  auto& f = fixture();
  timed(state, [&] {
    auto snapshot = f.service->snapshot();
    if (!snapshot) std::abort();
    benchmark::DoNotOptimize(snapshot);
  });
}
BENCHMARK(BM_Snapshot)->Iterations(50);

}  // namespace
