// evaluate_query over the example and ordinary queries, by outcome: refused by
// the gate, passed but unanswered, answered. Each iteration is one query; the
// p50 and p99 counters are microseconds per query.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "pipeline.h"
#include "query_corpus.h"

namespace kelvo::calculator::bench {
namespace {

// Locale, time zone and rates are fixed, so no lookup or fetch enters a timing; only the clock is
// the real one.
EvalContext bench_context() {
  const SystemEnvironment env{[] { return std::optional<std::string>("en-US"); },
                              [] { return std::optional<std::string>("UTC"); },
                              std::make_shared<SystemClock>()};
  RatesMap rates{{"USD", 1.0},      {"EUR", 0.92},    {"GBP", 0.79},  {"JPY", 151.2},
                 {"BTC", 0.000016}, {"ETH", 0.00029}, {"DOGE", 6.1},  {"SOL", 0.0061},
                 {"XRP", 1.7},      {"ADA", 2.2},     {"LTC", 0.012}, {"DOT", 0.14}};
  return EvalContext::current(EngineRates(std::move(rates)), "1 h", "USD", NumberFormat::Point,
                              env);
}

enum class Outcome { Refused, NoAnswer, Answered };

// The split is made on the first call and kept for the whole run, so the references handed out
// stay valid. Sorting evaluates the queries that pass the gate once, before the caller's timed
// loop begins.
const std::vector<std::string>& queries_of(Outcome outcome) {
  static const auto split = [] {
    std::array<std::vector<std::string>, 3> by_outcome;
    const EvalContext context = bench_context();
    auto all = example_queries();
    const auto ordinary = ordinary_queries();
    all.insert(all.end(), ordinary.begin(), ordinary.end());
    for (const auto& q : all) {
      // The gate is asked first because an empty result from evaluate_query alone would not tell a
      // refusal from a missing answer.
      const Outcome o = !should_attempt(q)           ? Outcome::Refused
                        : evaluate_query(q, context) ? Outcome::Answered
                                                     : Outcome::NoAnswer;
      by_outcome[static_cast<std::size_t>(o)].push_back(q);
    }
    return by_outcome;
  }();
  return split[static_cast<std::size_t>(outcome)];
}

void run(benchmark::State& state, Outcome outcome) {
  const EvalContext context = bench_context();
  // The group must hold at least one query, as the loop takes its index modulo the size.
  const auto& queries = queries_of(outcome);
  std::vector<double> micros;
  // Room for 65536 samples covers the 20000-iteration runs; the 200000 of BM_Refused outgrow it,
  // but push_back comes after the elapsed time is taken, so regrowth is not measured.
  micros.reserve(1 << 16);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = evaluate_query(queries[i++ % queries.size()], context);
    benchmark::DoNotOptimize(answer);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Manual timing takes seconds, while the samples kept for the percentiles are microseconds.
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  // Picks a sample by rank, rounded down, without interpolation: with 20000 sorted samples, p99 is
  // index 0.99 * 19999 = 19799.01, so 19799.
  auto at = [&](double p) {
    return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(p * (micros.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["queries"] = static_cast<double>(queries.size());
}

void BM_Refused(benchmark::State& state) { run(state, Outcome::Refused); }
void BM_PassedNoAnswer(benchmark::State& state) { run(state, Outcome::NoAnswer); }
void BM_Answered(benchmark::State& state) { run(state, Outcome::Answered); }

BENCHMARK(BM_Refused)->UseManualTime()->Iterations(200000);
BENCHMARK(BM_PassedNoAnswer)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_Answered)->UseManualTime()->Iterations(20000);

}  // namespace
}  // namespace kelvo::calculator::bench
