// Resolving an argument form of ten declared arguments of every kind, with
// remembered values, typed values, edits, confirmations and a group: each
// call timed on its own so the counters give p50 and p99 in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kelvo/argument_model/argument_model.h"
#include "kelvo/base/json.h"

namespace {

using kelvo::argument_model::ResolveArgumentModelRequest;
using json = kelvo::Json;

ResolveArgumentModelRequest ten_argument_form() {
  json args = json::array();
  json persisted = json::object();
  json values = json::object();
  const char* types[] = {"text", "password", "dropdown", "number"};
  const char* seeds[] = {"lastUsed", "default", "none"};
  for (int i = 0; i < 10; ++i) {
    const std::string name = "arg" + std::to_string(i);
    json declaration = {{"name", name}, {"type", types[i % 4]}, {"required", i % 3 == 0}};
    if (i % 2 == 0) declaration["default"] = i % 4 == 3 ? json(2.5) : json("default " + name);
    if (i % 5 != 4) declaration["seed"] = seeds[i % 3];
    args.push_back(declaration);
    persisted[name] = "remembered " + name;
    if (i % 3 == 1) values[name] = i % 4 == 3 ? " 12.5e1 " : "  typed value  ";
  }
  return *kelvo::argument_model::read_resolve_request(
      json{{"args", args},
           {"persisted", persisted},
           {"values", values},
           {"edited", {"arg1", "arg4", "arg7"}},
           {"confirmed", {"arg0", "arg1", "arg2", "arg3"}},
           {"requireAnyOf", {"arg8", "arg9"}}});
}

void BM_ResolveTenArguments(benchmark::State& state) {
  const auto request = ten_argument_form();
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto resolution = kelvo::argument_model::resolve(request);
    benchmark::DoNotOptimize(resolution);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  const auto percentile = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
}
BENCHMARK(BM_ResolveTenArguments)->Iterations(100000);

// The same with the reply written as JSON, as the command sends it.
void BM_ResolveTenArgumentsToJson(benchmark::State& state) {
  const auto request = ten_argument_form();
  for (auto _ : state) {
    json reply = kelvo::argument_model::resolve(request);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ResolveTenArgumentsToJson);

}  // namespace
