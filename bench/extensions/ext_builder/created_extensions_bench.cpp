// Listing and searching 200 extensions the builder wrote: the first listing
// reads every manifest; searches as the user types re-read none that did not
// change (p99 of one search is the counter p99_ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "created_extensions.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes 200 small manifests into a scratch folder once per process and measures two uses of that
// folder. The listing benchmark starts each iteration with a new object, while the search
// benchmark lists once up front and keeps its object, so its timed calls run on one that has
// already seen the folder. Both get the folder from the same function, whichever runs first.
const kelvo::bench::ScratchDir& two_hundred_extensions() {
  static const kelvo::bench::ScratchDir dir("created-extensions");
  // Initialised after `dir`, which it uses, and only once, so later calls return the folder
  // without rewriting the manifests.
  static const bool written = [] {
    for (int i = 0; i < 200; ++i) {
      const std::string id = "com.example.tool" + std::to_string(i);
      fs::create_directories(dir.path() / id);
      // For i = 10 this gives the name "Tool 10 Ünïcode", version 1.0.10 and a description ending
      // in "task 70".
      std::ofstream(dir.path() / id / "manifest.json")
          << R"({"id":")" << id << R"(","name":"Tool )" << i << R"( Ünïcode","version":"1.0.)" << i
          << R"(","description":"Made by the builder for task )" << i * 7
          << R"(","icon":"icon.png","commands":[{"id":"run","name":"Run","component":"Main"},)"
          << R"({"id":"list","name":"List","component":"List"}]})";
    }
    return true;
  }();
  (void)written;
  return dir;
}

void BM_CreatedExtensionsFirstListing(benchmark::State& state) {
  const auto& base = two_hundred_extensions();
  for (auto _ : state) {
    // Constructed inside the loop so that no iteration can reuse what an earlier one read.
    kelvo::ext_builder::CreatedExtensions created;
    auto list = created.list(base.path());
    if (list.size() != 200) state.SkipWithError("not every extension was listed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_CreatedExtensionsFirstListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreatedExtensionsSearch(benchmark::State& state) {
  const auto& base = two_hundred_extensions();
  kelvo::ext_builder::CreatedExtensions created;
  (void)created.list(base.path());
  // The mix covers growing prefixes, upper case, non-ASCII letters, a phrase found only in
  // descriptions ("task 70") and one that occurs in no manifest ("zzz").
  const std::vector<std::string> queries = {"t",       "to",  "too",     "tool 1",
                                            "TOOL 19", "ünï", "task 70", "zzz"};
  std::vector<double> times;
  std::size_t at = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto found = created.search(base.path(), queries[at++ % queries.size()]);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
            .count());
    benchmark::DoNotOptimize(found);
  }
  std::sort(times.begin(), times.end());
  // With 1,000 samples this picks index 990. The counter is in milliseconds, although the
  // benchmark's own time is reported in microseconds.
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}
BENCHMARK(BM_CreatedExtensionsSearch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
