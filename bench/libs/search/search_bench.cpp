// Per-keystroke cost of classifying and ranking the whole corpus, and the raw
// matcher throughput (candidates per second) over the same names and queries.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "corpus.h"
#include "kelvo/search/fuzzy_matcher.h"
#include "prepared_items.h"

namespace kelvo::search::bench {
namespace {

// Times each keystroke on its own and reports the distribution as counters.
template <class Work>
void per_keystroke(benchmark::State& state, Work work) {
  const Corpus& c = corpus();
  std::vector<double> micros;
  for (auto _ : state) {
    for (const std::string& query : c.keystrokes) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(work(query, c.items));
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
  state.counters["items"] = static_cast<double>(c.items.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(micros.size() * c.items.size()));
}

void BM_RankIdsPerKeystroke(benchmark::State& state) {
  per_keystroke(state, [](const std::string& q, const auto& items) { return rank_ids(q, items); });
}
BENCHMARK(BM_RankIdsPerKeystroke)->Unit(benchmark::kMillisecond);

void BM_ClassifyManyPerKeystroke(benchmark::State& state) {
  per_keystroke(state,
                [](const std::string& q, const auto& items) { return classify_many(q, items); });
}
BENCHMARK(BM_ClassifyManyPerKeystroke)->Unit(benchmark::kMillisecond);

// The same two with the items prepared once, outside the timed keystrokes.
const PreparedItems& prepared_corpus() {
  static const PreparedItems prepared(corpus().items);
  return prepared;
}

void BM_PreparedRankIdsPerKeystroke(benchmark::State& state) {
  const PreparedItems& prepared = prepared_corpus();
  per_keystroke(state,
                [&prepared](const std::string& q, const auto&) { return rank_ids(q, prepared); });
}
BENCHMARK(BM_PreparedRankIdsPerKeystroke)->Unit(benchmark::kMillisecond);

void BM_PreparedClassifyManyPerKeystroke(benchmark::State& state) {
  const PreparedItems& prepared = prepared_corpus();
  per_keystroke(
      state, [&prepared](const std::string& q, const auto&) { return classify_many(q, prepared); });
}
BENCHMARK(BM_PreparedClassifyManyPerKeystroke)->Unit(benchmark::kMillisecond);

// What the preparation itself costs, paid once per set of items.
void BM_PrepareItems(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    PreparedItems prepared(c.items);
    benchmark::DoNotOptimize(prepared);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.items.size()));
}
BENCHMARK(BM_PrepareItems)->Unit(benchmark::kMillisecond);

// The matcher alone: every keystroke against every title, one matcher per keystroke.
void BM_MatcherThroughput(benchmark::State& state) {
  const Corpus& c = corpus();
  std::int64_t candidates = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    for (const std::string& query : c.keystrokes) {
      FuzzyMatcher matcher;
      for (const RankInput& item : c.items) {
        matched += matcher.fuzzy_match(item.title, query).has_value();
      }
      candidates += static_cast<std::int64_t>(c.items.size());
    }
  }
  state.SetItemsProcessed(candidates);
  state.counters["match_rate"] = static_cast<double>(matched) / static_cast<double>(candidates);
}
BENCHMARK(BM_MatcherThroughput)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::search::bench
