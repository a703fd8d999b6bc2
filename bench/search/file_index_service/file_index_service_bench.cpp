// The file index service end to end, beside the tools a user would reach
// for, in one run (the trees come from run_bench.sh, on tmpfs):
//
//   cold start: a 1M-entry snapshot loaded to the first answered "file_search"
//   typing: "file_search" through the router while a 10-character query grows
//   watcher: 10,000 creations and 10,000 deletions until queries show them
//   deep search: the find provider beside bare find and fdfind
//
//   KELVO_FILE_INDEX_SERVICE_TREE      the 1M-entry tree
//   KELVO_FILE_INDEX_SERVICE_SNAPSHOT  where its snapshot is written first
//   KELVO_FILE_INDEX_SERVICE_SCRATCH   an empty folder on tmpfs for the watcher

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deep.h"
#include "inline_executor.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/file_index/commands.h"
#include "kelvo/file_index/service.h"
#include "kelvo/file_index/watcher.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/router.h"
#include "kelvo/platform/fs_event_stream.h"
#include "kelvo/platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::file_index;
using Steady = std::chrono::steady_clock;

// An unset variable and one set to an empty string read the same, so callers need only test
// empty(). The null check matters because getenv answers null for an unset name, and a std::string
// must not be built from null.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Each call makes a new state that holds no scan or snapshot yet. The caller fills it with
// run_full_scan or load_snapshot_or_empty before it searches.
std::shared_ptr<FileIndexState> make_state(const std::string& root) {
  FileIndexConfig config;
  config.include_roots = {root};
  return std::make_shared<FileIndexState>(config, std::make_shared<kelvo::ManualClock>());
}

// The router with the file-index command set, as the application builds it.
struct Routed {
  explicit Routed(std::shared_ptr<FileIndexState> index) {
    state.manage(std::move(index));
    // Only the query: the set's blocking commands need a blocking pool.
    for (const auto& command : kelvo::file_index::kFileIndexCommands)
      if (command.name == "file_search") router.add(command);
  }
  // True means only that a reply came with ok set; the hits are not looked at. The callback writes
  // to a local of this frame and the value is read as soon as handle() returns, so the reply has
  // to arrive within that call.
  bool search(const std::string& query) {
    bool answered = false;
    router.handle({"main", "kelvo://localhost/", "file_search",
                   std::make_shared<const kelvo::Json>(kelvo::Json{{"query", query}})},
                  [&](kelvo::host::IpcReply reply) { answered = reply.ok; });
    return answered;
  }
  kelvo::host::ManagedState state;
  kelvo::testing::InlineExecutor executor;
  // The router is initialised from the two members above it, so it must stay declared after them.
  // It is then also destroyed before them.
  kelvo::ipc::Router router{state, executor};
};

// The static initialiser runs once per process, on the first call, so one scan and one save serve
// each benchmark that needs the snapshot. An empty path means that a variable is missing or the
// save failed; that answer is kept too, and no later call tries again.
const std::string& snapshot_path() {
  static const std::string path = [] {
    const std::string tree = env_or_empty("KELVO_FILE_INDEX_SERVICE_TREE");
    const std::string snapshot = env_or_empty("KELVO_FILE_INDEX_SERVICE_SNAPSHOT");
    if (tree.empty() || snapshot.empty()) return std::string();
    auto state = make_state(tree);
    state->run_full_scan({tree}, {}, kScanEntryCap, 1);
    if (!state->save_snapshot(snapshot)) return std::string();
    return snapshot;
  }();
  return path;
}

void BM_ColdStartToFirstSearch(benchmark::State& state) {
  const std::string tree = env_or_empty("KELVO_FILE_INDEX_SERVICE_TREE");
  // This call comes before the loop so that the scan and the save, if they have not run yet, stay
  // out of the measured time.
  if (snapshot_path().empty()) return state.SkipWithError("no tree or snapshot path");
  for (auto _ : state) {
    auto index = make_state(tree);
    // Each round loads into a state of its own, so nothing is warm from the round before. Without
    // the check a failed load could pass for a very quick cold start.
    if (!index->load_snapshot_or_empty(snapshot_path(), {tree}))
      return state.SkipWithError("snapshot not loaded");
    Routed routed(index);
    if (!routed.search("invoice")) return state.SkipWithError("no answer");
    state.counters["entries"] = static_cast<double>(index->status().entry_count);
  }
}
BENCHMARK(BM_ColdStartToFirstSearch)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TypingThroughTheRouter(benchmark::State& state) {
  const std::string tree = env_or_empty("KELVO_FILE_INDEX_SERVICE_TREE");
  if (snapshot_path().empty()) return state.SkipWithError("no tree or snapshot path");
  // One state and one router serve all rounds, so the load stays out of the samples and only the
  // searches are timed.
  auto index = make_state(tree);
  index->load_snapshot_or_empty(snapshot_path(), {tree});
  Routed routed(index);
  const std::string query = "invoice_20";  // ten characters
  std::vector<double> per_key;
  for (auto _ : state) {
    for (std::size_t n = 1; n <= query.size(); ++n) {
      const auto start = Steady::now();
      routed.search(query.substr(0, n));
      per_key.push_back(ms_since(start));
    }
  }
  std::sort(per_key.begin(), per_key.end());
  state.counters["p50_ms"] = per_key[per_key.size() / 2];
  // 30 rounds of ten prefixes give 300 samples: the median is read at index 150 and p99 at 300 *
  // 99 / 100 = 297. The min keeps the index inside the vector.
  state.counters["p99_ms"] = per_key[std::min(per_key.size() - 1, per_key.size() * 99 / 100)];
}
BENCHMARK(BM_TypingThroughTheRouter)->Unit(benchmark::kMillisecond)->Iterations(30);

// Only a hit whose name is exactly the one asked for counts, since a search may also return names
// that merely resemble it.
bool has_name(FileIndexState& index, const std::string& name) {
  auto found = index.search(name, {}, 1);
  return std::any_of(found.hits.begin(), found.hits.end(),
                     [&](const FileHit& hit) { return hit.name == name; });
}

// Zero padding gives the numbers 0 to 9,999 names of equal length, so no name is the beginning of
// another: numbered("new", 42) is new00042.txt.
std::string numbered(const char* stem, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d.txt", stem, i);
  return name;
}

// From the last operation until the first and last created names show and
// the last deleted one is gone; then the index must equal a fresh walk.
void BM_WatcherBurst(benchmark::State& state) {
  const std::string scratch = env_or_empty("KELVO_FILE_INDEX_SERVICE_SCRATCH");
  if (scratch.empty()) return state.SkipWithError("KELVO_FILE_INDEX_SERVICE_SCRATCH is not set");
  constexpr int kCount = 10'000;
  for (auto _ : state) {
    // The clock stands still while the last round's tree is removed and a new one is made, scanned
    // and watched. Each round so starts with 10,000 files in "old" and none in "new".
    state.PauseTiming();
    const fs::path root = fs::path(scratch) / "watched";
    fs::remove_all(root);
    fs::create_directories(root / "old");
    fs::create_directories(root / "new");
    for (int i = 0; i < kCount; ++i)
      ::close(::creat((root / "old" / numbered("old", i)).c_str(), 0644));
    auto index = make_state(root.string());
    // The scan puts the old files into the index before the watcher is armed, so their later
    // disappearance can be seen in queries.
    index->run_full_scan({root.string()}, {}, kScanEntryCap, 1);
    bool rescan_asked = false;
    FileIndexWatcherHandle watcher(kelvo::platform::inotify_stream_factory());
    watcher.rearm({root.string()}, build_exclusion_set({root.string()}, {}), index,
                  [&](FileIndexState&) {
                    // The callback only notes that a rescan was asked for and starts none itself;
                    // the flag ends up in a counter.
                    rescan_asked = true;
                    return true;
                  });
    state.ResumeTiming();

    for (int i = 0; i < kCount; ++i)
      ::close(::creat((root / "new" / numbered("new", i)).c_str(), 0644));
    for (int i = 0; i < kCount; ++i) ::unlink((root / "old" / numbered("old", i)).c_str());
    const auto last_operation = Steady::now();
    // The check repeats after a sleep of 1 ms, so the measured delay includes the queries
    // themselves and up to about one sleep too many.
    while (!(has_name(*index, numbered("new", 0)) &&
             has_name(*index, numbered("new", kCount - 1)) &&
             !has_name(*index, numbered("old", kCount - 1))))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double visible_ms = ms_since(last_operation);

    state.PauseTiming();
    auto fresh = make_state(root.string());
    fresh->run_full_scan({root.string()}, {}, kScanEntryCap, 1);
    state.counters["visible_after_last_op_ms"] = visible_ms;
    // Equal here means the same number of entries; the paths themselves are not compared.
    state.counters["equals_fresh_walk"] =
        index->status().entry_count == fresh->status().entry_count ? 1 : 0;
    state.counters["rescan_asked"] = rescan_asked ? 1 : 0;
    // The timer has to run again before the iteration ends, because the library stops it itself
    // after the last one.
    state.ResumeTiming();
  }
}
// Much of the round is waiting for the watcher, partly asleep, which the main thread's CPU time
// would not show; hence real time.
BENCHMARK(BM_WatcherBurst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// range(0): 0 a rare name, 1 a common one.
const char* deep_query(const benchmark::State& state) {
  return state.range(0) == 0 ? "contract_2019_07" : "report";
}

void BM_DeepSearchFindProvider(benchmark::State& state) {
  const std::string tree = env_or_empty("KELVO_FILE_INDEX_SERVICE_TREE");
  if (tree.empty()) return state.SkipWithError("KELVO_FILE_INDEX_SERVICE_TREE is not set");
  FindProvider provider(tree);
  state.SetLabel(deep_query(state));
  for (auto _ : state) {
    // The time covers the search and the conversion of its paths. A path for which deep_hit gives
    // nothing is dropped, so the counter can be lower than the number of paths found.
    auto paths = provider.search(deep_query(state), kDefaultDeepLimit);
    std::vector<FileHit> hits;
    for (const auto& path : paths)
      if (auto hit = deep_hit(path)) hits.push_back(std::move(*hit));
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = static_cast<double>(hits.size());
  }
}
// DenseRange(0, 1) gives one run for each of the two names in deep_query. The two tools below use
// the same range, so their rows can be compared pair by pair.
BENCHMARK(BM_DeepSearchFindProvider)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(3);

// Every iteration starts the program anew, so process start-up is part of the result. Only a
// failure to run it ends the benchmark; the exit status is not examined here.
void run_tool(benchmark::State& state, const kelvo::platform::ProcessSpec& spec) {
  for (auto _ : state) {
    auto ran = kelvo::platform::run(spec);
    if (!ran) return state.SkipWithError(("cannot run " + spec.program).c_str());
    benchmark::DoNotOptimize(ran->stdout_text);
  }
}

void BM_DeepSearchBareFind(benchmark::State& state) {
  const std::string tree = env_or_empty("KELVO_FILE_INDEX_SERVICE_TREE");
  if (tree.empty()) return state.SkipWithError("KELVO_FILE_INDEX_SERVICE_TREE is not set");
  state.SetLabel(deep_query(state));
  // -iname compares the pattern with the whole base name, so the query needs a star on each side:
  // "report" becomes "*report*".
  run_tool(state, kelvo::platform::ProcessSpec::of(
                      "find", {tree, "-iname", std::string("*") + deep_query(state) + "*"}));
}
BENCHMARK(BM_DeepSearchBareFind)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DeepSearchFdfind(benchmark::State& state) {
  const std::string tree = env_or_empty("KELVO_FILE_INDEX_SERVICE_TREE");
  if (tree.empty()) return state.SkipWithError("KELVO_FILE_INDEX_SERVICE_TREE is not set");
  state.SetLabel(deep_query(state));
  // -u includes hidden and ignored files, -i ignores case and -F takes the query as plain text,
  // which brings the search close to what bare find does above.
  run_tool(state,
           kelvo::platform::ProcessSpec::of("fdfind", {"-u", "-i", "-F", deep_query(state), tree}));
}
BENCHMARK(BM_DeepSearchFdfind)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
