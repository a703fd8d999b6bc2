// Building and reading JSON objects: a wide one (the cost of growing its
// members) and the small ones every reply and row is made of.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"

namespace {

using kelvo::Json;

std::vector<std::string> member_keys(std::size_t count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.push_back("member-" + std::to_string(i));
  return keys;
}

// Each member is a small object, as in a listing of records.
void BM_BuildWideObject(benchmark::State& state) {
  const auto keys = member_keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Json object = Json::object();
    int n = 0;
    for (const auto& key : keys) object[key] = {{"id", n++}, {"title", "a title"}};
    benchmark::DoNotOptimize(object);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseWideObject(benchmark::State& state) {
  std::string text = "{";
  int n = 0;
  for (const auto& key : member_keys(static_cast<std::size_t>(state.range(0)))) {
    if (n) text += ',';
    text += '"' + key + R"(":{"id":)" + std::to_string(n++) + R"(,"title":"a title"})";
  }
  text += "}";
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::parse_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// A row as the launcher writes them on each keystroke.
void BM_BuildSmallObject(benchmark::State& state) {
  for (auto _ : state) {
    Json row = {{"id", "app.firefox"}, {"title", "Firefox"}, {"subtitle", "Web Browser"},
                {"icon", "firefox"},   {"score", 0.75},      {"kind", "application"},
                {"alias", nullptr},    {"favorite", false}};
    benchmark::DoNotOptimize(row);
  }
}

void BM_ParseSmallObject(benchmark::State& state) {
  const std::string text =
      R"({"id":"app.firefox","title":"Firefox","subtitle":"Web Browser","icon":"firefox",)"
      R"("score":0.75,"kind":"application","alias":null,"favorite":false})";
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::parse_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_BuildWideObject)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWideObject)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSmallObject);
BENCHMARK(BM_ParseSmallObject);

}  // namespace
