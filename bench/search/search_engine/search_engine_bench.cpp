// The item index, aliases and usage store at the sizes a heavy user reaches:
// 500 applications and 5,000 commands (saves also at other sizes), 1,000
// aliases, ten years of 100 launched items a day. Run on the disk the build
// lives on; set TMPDIR=/dev/shm for tmpfs.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "item_table.h"
#include "kelvo/aliases/alias_state.h"
#include "kelvo/base/json.h"
#include "kelvo/host/json_store.h"
#include "kelvo/search_engine/command_sync.h"
#include "kelvo/search_engine/disabled_applications.h"
#include "kelvo/search_engine/search_engine.h"
#include "kelvo/usage/usage.h"

using namespace kelvo;

namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("kelvo-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

search_engine::ItemList make_items(std::size_t applications, std::size_t commands) {
  search_engine::ItemList items;
  for (std::size_t i = 0; i < applications; ++i) {
    search::Application app;
    app.name = "Application " + std::to_string(i);
    app.path = "/usr/share/applications/application-" + std::to_string(i) + ".desktop";
    app.id = search::build_app_id(app.name, app.path);
    app.usage_count = static_cast<std::uint32_t>(i % 17);
    items.push_back(search::SearchableItem{std::move(app)});
  }
  for (std::size_t i = 0; i < commands; ++i) {
    search::Command command;
    command.id = "cmd_ext" + std::to_string(i % 100) + "_command" + std::to_string(i);
    command.name = "Command number " + std::to_string(i);
    command.extension = "ext" + std::to_string(i % 100);
    command.trigger = "command " + std::to_string(i);
    command.command_type = "view";
    command.icon = search::ManifestIcon{search::ManifestIcon::Short{"icon:star"}};
    items.push_back(search::SearchableItem{std::move(command)});
  }
  return items;
}

std::vector<search_engine::CommandSyncInput> sync_inputs(std::size_t commands) {
  std::vector<search_engine::CommandSyncInput> inputs;
  for (std::size_t i = 0; i < commands; ++i) {
    inputs.push_back({"cmd_ext" + std::to_string(i % 100) + "_command" + std::to_string(i),
                      "Command number " + std::to_string(i), "ext" + std::to_string(i % 100),
                      "Extension " + std::to_string(i % 100), "command " + std::to_string(i),
                      "view", search::ManifestIcon{search::ManifestIcon::Short{"icon:star"}}});
  }
  return inputs;
}

void BM_StartupLoad(benchmark::State& state) {
  const auto dir = fresh_dir("load");
  auto store = *storage::DataStore::initialize(dir);
  {
    auto connection = *store.conn();
    static_cast<void>(search_engine::save_items_to_db(*connection, make_items(500, 5000)));
  }
  for (auto _ : state) {
    auto loaded = search_engine::initialize_search_state(dir, store);
    benchmark::DoNotOptimize(loaded);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StartupLoad)->Unit(benchmark::kMillisecond);

// A save of the items after: 0, nothing changed; 1, a launch of the item in
// the middle; 2, the table was emptied (every row written).
void BM_WholeTableSave(benchmark::State& state) {
  const auto dir = fresh_dir("save");
  auto store = *storage::DataStore::initialize(dir);
  auto items = make_items(state.range(0) / 11, state.range(0) * 10 / 11);
  const std::string middle = items[items.size() / 2].id();
  search_engine::SearchState search(store, std::move(items), {});
  static_cast<void>(search.save_items_to_db());
  const char* labels[] = {"unchanged", "one launch", "emptied table"};
  state.SetLabel(labels[state.range(1)]);
  for (auto _ : state) {
    state.PauseTiming();
    if (state.range(1) == 1) static_cast<void>(search.record_usage(middle));
    if (state.range(1) == 2)
      static_cast<void>((*store.conn())->execute_batch("DELETE FROM search_items"));
    state.ResumeTiming();
    benchmark::DoNotOptimize(search.save_items_to_db());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_WholeTableSave)
    ->ArgsProduct({{2000, 5500, 10000, 50000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

void BM_SyncCommandIndex(benchmark::State& state) {
  const auto dir = fresh_dir("sync");
  auto store = *storage::DataStore::initialize(dir);
  auto aliases = *aliases::AliasState::new_with_db(store);
  const auto inputs = sync_inputs(5000);
  for (auto _ : state) {
    state.PauseTiming();
    search_engine::SearchState search(store, make_items(500, state.range(0) ? 5000 : 0), {});
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        search_engine::sync_command_index_internal_with_aliases(inputs, search, aliases.get()));
  }
  fs::remove_all(dir);
}
// 0: the first sync into an index without commands; 1: a repeated one.
BENCHMARK(BM_SyncCommandIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// g++ 12 places this false positive (GCC bug 105329) at the benchmark's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
void BM_ReplaceDynamicCommands(benchmark::State& state) {
  const auto dir = fresh_dir("dynamic");
  auto store = *storage::DataStore::initialize(dir);
  search_engine::SearchState search(store, make_items(500, 5000), {});
  std::vector<search_engine::RegisteredCommand> registered;
  for (int i = 0; i < 200; ++i)
    registered.push_back({"c" + std::to_string(i), "Script " + std::to_string(i)});
  for (auto _ : state)
    benchmark::DoNotOptimize(search.replace_dynamic_commands("scripts", registered));
  fs::remove_all(dir);
}
#pragma GCC diagnostic pop
BENCHMARK(BM_ReplaceDynamicCommands)->Unit(benchmark::kMillisecond);

void BM_KeystrokeAliasWork(benchmark::State& state) {
  const auto dir = fresh_dir("alias");
  auto store = *storage::DataStore::initialize(dir);
  auto aliases = *aliases::AliasState::new_with_db(store);
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    ids.push_back("cmd_ext_command" + std::to_string(i));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    static_cast<void>(aliases->set_alias(ids.back(), "a" + std::to_string(i), "n", "command", i));
#pragma GCC diagnostic pop
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(aliases->find_by_alias("a500"));
    for (int row = 0; row < 20; ++row)
      benchmark::DoNotOptimize(aliases->lookup_alias_for(ids[row * 37]));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_KeystrokeAliasWork)->Unit(benchmark::kMicrosecond);

void BM_ReadDisabledApplicationIds(benchmark::State& state) {
  const auto dir = fresh_dir("disabled");
  auto settings = host::JsonStore::open(dir / "settings.dat");
  kelvo::Json enabled = kelvo::Json::object();
  for (int i = 0; i < 500; ++i) enabled["app_" + std::to_string(i)] = i % 3 != 0;
  settings->set("settings", {{"search", {{"applicationEnabled", enabled}}}});
  search_engine::DisabledApplications disabled(settings);
  for (auto _ : state) benchmark::DoNotOptimize(disabled.read_disabled_application_ids());
  fs::remove_all(dir);
}
BENCHMARK(BM_ReadDisabledApplicationIds)->Unit(benchmark::kMicrosecond);

// Ten years of 100 launched items a day.
struct UsageFixture {
  UsageFixture() : dir(fresh_dir("usage")) {
    usage = *usage::UsageState::open((dir / "usage.db").string(), std::make_shared<SystemClock>());
    static_cast<void>(usage->with_connection([](storage::Connection& c) {
      static_cast<void>(c.execute_batch(
          "BEGIN; WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 3649), "
          "i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k < 99) "
          "INSERT INTO usage_events SELECT 'launch', 'cmd_item' || k, date('2016-01-01', '+' || n "
          "|| ' "
          "days'), 1 + (n + k) % 5, 1 FROM d, i; COMMIT;"));
    }));
  }
  ~UsageFixture() { fs::remove_all(dir); }
  fs::path dir;
  std::shared_ptr<usage::UsageState> usage;
};

void BM_UsageStats(benchmark::State& state) {
  static UsageFixture fixture;
  for (auto _ : state) benchmark::DoNotOptimize(fixture.usage->stats());
}
BENCHMARK(BM_UsageStats)->Unit(benchmark::kMillisecond);

void BM_UsageRollupForDay(benchmark::State& state) {
  static UsageFixture fixture;
  for (auto _ : state) benchmark::DoNotOptimize(fixture.usage->rollup_for_day("2020-06-01"));
}
BENCHMARK(BM_UsageRollupForDay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
