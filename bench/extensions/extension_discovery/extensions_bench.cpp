// The extension registry on generated trees: discovery of 500 installed
// extensions of 10 commands each (the first call in the process, which also
// parses the built-ins, then repeated), the manifest reader beside the JSON
// library's parse of the same texts, the per-keystroke registry reads among
// 525 records, and replacing 500 dynamic commands.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kelvo/base/log.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_manifest/manifest.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/data_store.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;

constexpr int kInstalled = 500;
constexpr int kCommands = 10;

std::string manifest_text(int n) {
  const std::string id = "ext-" + std::to_string(n);
  std::string commands;
  for (int c = 0; c < kCommands; ++c) {
    if (c) commands += ",";
    commands += R"({"id":"cmd-)" + std::to_string(c) + R"(","name":"Command )" + std::to_string(c) +
                R"(","description":"Does thing number )" + std::to_string(c) +
                R"(.","trigger":"thing","icon":"icon:star","component":"View)" + std::to_string(c) +
                R"(","arguments":[{"name":"query","type":"text","placeholder":"Query"}]})";
  }
  return R"({"id":")" + id + R"(","name":"Extension )" + std::to_string(n) +
         R"(","version":"1.0.0","description":"A generated extension.","icon":"icon:star",)"
         R"("kelvoSdk":"^4.0.0","permissions":["notifications:send"],"commands":[)" +
         commands + "]}";
}

struct Fixture {
  Fixture() {
    root = fs::temp_directory_path() / ("kelvo-extensions-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (int n = 0; n < kInstalled; ++n) {
      const auto folder = root / "extensions" / ("ext-" + std::to_string(n));
      fs::create_directories(folder);
      std::ofstream(folder / "manifest.json") << manifest_text(n);
    }
    store.emplace(*storage::DataStore::initialize(root));
    auto settings = std::make_shared<extension_lifecycle::ExtensionSettings>();
    settings->store = host::JsonStore::open(root / "settings.dat");
    state.manage(std::move(settings));
    state.manage(std::make_shared<extension_lifecycle::ExtensionRegistryState>());
    state.manage(std::make_shared<extension_lifecycle::ExtensionDirectories>(root, root / "res"));
    state.manage(std::make_shared<dynamic_commands::DynamicCommandRegistry>());
    state.manage(std::make_shared<storage::DataStore>(*store));
    state.manage(std::make_shared<search_engine::SearchState>(*store, search_engine::ItemList{},
                                                              search_engine::FavoriteSet{}));
  }
  ~Fixture() { fs::remove_all(root); }
  fs::path root;
  std::optional<storage::DataStore> store;
  host::ManagedState state;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void quiet_log() {
  static const bool once = [] {
    set_log_sink([](const LogRecord&) {});
    return true;
  }();
  static_cast<void>(once);
}

void BM_DiscoveryFirstCall(benchmark::State& state) {
  quiet_log();
  auto& f = fixture();
  for (auto _ : state) {
    auto records = extension_lifecycle::discover_all(f.state);
    if (!records || records->size() != kInstalled + 25) state.SkipWithError("discovery failed");
  }
}
BENCHMARK(BM_DiscoveryFirstCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DiscoveryRepeated(benchmark::State& state) {
  quiet_log();
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(extension_lifecycle::discover_all(f.state));
}
BENCHMARK(BM_DiscoveryRepeated)->Unit(benchmark::kMillisecond);

void BM_ManifestReader(benchmark::State& state) {
  const std::string text = manifest_text(1);
  for (auto _ : state) benchmark::DoNotOptimize(extension_manifest::parse_manifest(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestReader);

void BM_JsonLibraryParse(benchmark::State& state) {
  const std::string text = manifest_text(1);
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::Json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonLibraryParse);

void BM_LookupById(benchmark::State& state) {
  quiet_log();
  auto& f = fixture();
  auto registry = f.state.try_get<extension_lifecycle::ExtensionRegistryState>();
  if (registry->all().empty()) static_cast<void>(extension_lifecycle::discover_all(f.state));
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry->get("ext-" + std::to_string(n++ % kInstalled)));
  }
}
BENCHMARK(BM_LookupById);

void BM_EnabledNames(benchmark::State& state) {
  quiet_log();
  auto& f = fixture();
  auto registry = f.state.try_get<extension_lifecycle::ExtensionRegistryState>();
  if (registry->all().empty()) static_cast<void>(extension_lifecycle::discover_all(f.state));
  for (auto _ : state) benchmark::DoNotOptimize(registry->enabled_names());
}
BENCHMARK(BM_EnabledNames)->Unit(benchmark::kMicrosecond);

// g++ 12 places this false positive (GCC bug 105329) at the benchmark's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
void BM_Replace500DynamicCommands(benchmark::State& state) {
  quiet_log();
  auto& f = fixture();
  if (f.state.try_get<extension_lifecycle::ExtensionRegistryState>()->all().empty()) {
    static_cast<void>(extension_lifecycle::discover_all(f.state));
  }
  // Alternate between two lists so each replacement adds and removes half.
  std::vector<dynamic_commands::RegisteredCommand> lists[2];
  for (int i = 0; i < 500; ++i) {
    lists[0].push_back({.id = "a" + std::to_string(i), .name = "Agent " + std::to_string(i)});
    lists[1].push_back({.id = (i % 2 ? "a" : "b") + std::to_string(i), .name = "Script"});
  }
  int turn = 0;
  for (auto _ : state) {
    if (!extension_lifecycle::replace_dynamic_commands_builtin(f.state, "agents",
                                                               lists[turn++ % 2])) {
      state.SkipWithError("replacement failed");
    }
  }
}
#pragma GCC diagnostic pop
BENCHMARK(BM_Replace500DynamicCommands)->Unit(benchmark::kMillisecond);

}  // namespace
