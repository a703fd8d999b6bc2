// What each specialised evaluator costs a query it does not answer, over the
// corpus of the calculator benchmark (gate-passing queries, normalised as the
// pipeline hands them on), and the share of all of them in evaluate_query.
// Counters are microseconds per call: p50_us, p99_us, and worst_text_us, the
// dearest single text at its best of five runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "evaluator_chain.h"
#include "normalize.h"
#include "pipeline.h"
#include "query_corpus.h"

namespace kelvo::calculator::bench {
namespace {

EvalContext bench_context() {
  const SystemEnvironment env{[] { return std::optional<std::string>("en-US"); },
                              [] { return std::optional<std::string>("Europe/Berlin"); },
                              std::make_shared<SystemClock>()};
  RatesMap rates{{"USD", 1.0}, {"EUR", 0.92}, {"GBP", 0.79}, {"JPY", 151.2}, {"BTC", 0.000016}};
  return EvalContext::current(EngineRates(std::move(rates)), "1 h", "USD", NumberFormat::Point,
                              env);
}

// The evaluators' own example forms, so that every one sees texts of its kind too.
std::vector<std::string> evaluator_examples() {
  return {"#ff8000",
          "rgb(255, 0, 0)",
          "hsl(120, 100%, 25%) to hex",
          "0xff",
          "255 to hex",
          "15% of 200",
          "20% off 80",
          "% change from 50 to 75",
          "increase 200 by 10%",
          "ratio of 1920 to 1080",
          "1 cup of flour in grams",
          "100 g of sugar to cups",
          "2 inches to px at 144 ppi",
          "days until christmas",
          "days between jan 1 and dec 31",
          "in 3 days",
          "3 weeks ago",
          "next friday",
          "5pm + 3h",
          "christmas + 1 week",
          "working hours in 2026",
          "time in tokyo",
          "mumbai time",
          "diff tokyo",
          "3pm london in tokyo",
          "time in 2 hrs in paris",
          "100000 seconds to timespan"};
}

// Texts at the gate's 256-byte limit that make the lazy patterns work hardest.
std::vector<std::string> long_texts() {
  auto repeat = [](const std::string& piece, std::size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
  };
  return {repeat("1 + ", 256),
          repeat("1 - a ", 256),
          repeat("days between 1 and ", 256),
          "days until " + repeat("dec ", 240),
          repeat("3pm in ", 256),
          "time in " + repeat("x ", 246),
          repeat("12 to ", 250) + "hex",
          repeat("rgb(1,", 250),
          repeat("9", 200) + " seconds to timespan",
          repeat("1 cup of ", 240) + "in g",
          repeat("ratio of 1 to ", 256),
          repeat("5% of ", 256)};
}

// Gate-passing queries as the evaluators receive them.
const std::vector<std::string>& normalised_corpus() {
  static const auto texts = [] {
    std::vector<std::string> all = example_queries();
    for (auto& q : ordinary_queries()) all.push_back(std::move(q));
    for (auto& q : evaluator_examples()) all.push_back(std::move(q));
    std::vector<std::string> out;
    for (const auto& q : all) {
      if (!should_attempt(q)) continue;
      if (auto n = normalize(q); !n.empty()) out.push_back(std::move(n));
    }
    return out;
  }();
  return texts;
}

struct Named {
  const char* name;
  std::unique_ptr<const Evaluator> (*make)();
};

// In chain order.
const std::vector<Named> kEvaluators = {
    {"color", make_color_evaluator},       {"bases", make_bases_evaluator},
    {"percent", make_percent_evaluator},   {"ratio", make_ratio_evaluator},
    {"cooking", make_cooking_evaluator},   {"pixels", make_pixels_evaluator},
    {"date", make_date_evaluator},         {"time_zone", make_time_zone_evaluator},
    {"timespan", make_timespan_evaluator},
};

void report(benchmark::State& state, std::vector<double>& micros, std::size_t texts) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double p) {
    return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(p * (micros.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["texts"] = static_cast<double>(texts);
}

// The dearest text, each timed at its best of five runs so that a preempted
// run does not count: what the slowest query of the corpus really costs.
template <class Fn>
double worst_text_micros(const std::vector<std::string>& texts, Fn& fn) {
  double worst = 0;
  for (const auto& text : texts) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      fn(text);
      const std::chrono::duration<double, std::micro> elapsed =
          std::chrono::steady_clock::now() - start;
      best = std::min(best, elapsed.count());
    }
    worst = std::max(worst, best);
  }
  return worst;
}

// Patterns and the zone map are built on first use, before any timing.
template <class Fn>
void timed_loop(benchmark::State& state, const std::vector<std::string>& texts, Fn&& fn) {
  for (const auto& text : texts) fn(text);
  const double worst = worst_text_micros(texts, fn);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fn(texts[i++ % texts.size()]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  report(state, micros, texts.size());
  state.counters["worst_text_us"] = worst;
}

// One evaluator on the texts it leaves to the rest of the chain.
void BM_Declined(benchmark::State& state, std::size_t index) {
  const auto evaluator = kEvaluators[index].make();
  const EvalContext context = bench_context();
  std::vector<std::string> declined;
  for (const auto& text : normalised_corpus()) {
    if (!evaluator->evaluate(text, context).result()) declined.push_back(text);
  }
  timed_loop(state, declined, [&](const std::string& text) {
    auto verdict = evaluator->evaluate(text, context);
    benchmark::DoNotOptimize(verdict);
  });
}

// All nine in chain order until one claims the text, against the whole pipeline.
void BM_AllSpecialised(benchmark::State& state) {
  std::vector<std::unique_ptr<const Evaluator>> chain;
  for (const auto& e : kEvaluators) chain.push_back(e.make());
  const EvalContext context = bench_context();
  timed_loop(state, normalised_corpus(), [&](const std::string& text) {
    for (const auto& evaluator : chain) {
      if (evaluator->evaluate(text, context).claimed()) break;
    }
  });
}

void BM_AllSpecialisedLongTexts(benchmark::State& state) {
  std::vector<std::unique_ptr<const Evaluator>> chain;
  for (const auto& e : kEvaluators) chain.push_back(e.make());
  const EvalContext context = bench_context();
  std::vector<std::string> texts;
  for (const auto& q : long_texts()) texts.push_back(normalize(q));
  timed_loop(state, texts, [&](const std::string& text) {
    for (const auto& evaluator : chain) {
      if (evaluator->evaluate(text, context).claimed()) break;
    }
  });
}

void BM_EvaluateQuery(benchmark::State& state) {
  const EvalContext context = bench_context();
  timed_loop(state, normalised_corpus(), [&](const std::string& text) {
    auto answer = evaluate_query(text, context);
    benchmark::DoNotOptimize(answer);
  });
}

const bool kRegistered = [] {
  for (std::size_t i = 0; i < kEvaluators.size(); ++i) {
    benchmark::RegisterBenchmark((std::string("BM_Declined/") + kEvaluators[i].name).c_str(),
                                 BM_Declined, i)
        ->UseManualTime()
        ->Iterations(20000);
  }
  benchmark::RegisterBenchmark("BM_AllSpecialised", BM_AllSpecialised)
      ->UseManualTime()
      ->Iterations(20000);
  benchmark::RegisterBenchmark("BM_AllSpecialisedLongTexts", BM_AllSpecialisedLongTexts)
      ->UseManualTime()
      ->Iterations(2000);
  benchmark::RegisterBenchmark("BM_EvaluateQuery", BM_EvaluateQuery)
      ->UseManualTime()
      ->Iterations(20000);
  return true;
}();

}  // namespace
}  // namespace kelvo::calculator::bench
