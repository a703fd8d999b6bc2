// A full application sync over 2,000 generated desktop entries whose icons
// come from two themes (hicolor with PNG sizes and SVGs, and one inheriting
// it): cold (empty icon cache) and warm; GIO's listing over the same folders;
// and the time from a new entry on disk to its item in the store through the
// real watcher (inotify, 500 ms debounce and tick).

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "index_watcher.h"
#include "kelvo/applications/applications.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/thumbnail/image.h"

namespace {
namespace fs = std::filesystem;
using namespace kelvo;

// Measures how an index of 2,000 desktop entries is built, refreshed and kept current. One
// Fixture, built on first use, holds the entries, icon themes and scan settings for all the
// benchmarks, while those that save also open a Store on a database folder of their own. The sync
// benchmarks scan into that store, the list and GIO ones only read the entries, and the last waits
// for the watcher to deliver a new file. That one adds entries to the shared folder, so it has to
// run after BM_SyncCold, which expects exactly kEntries.
constexpr int kEntries = 2000;

// The temporary stream is closed before the function returns, so a scan that follows finds the
// whole file.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Fixture {
  // The process id keeps two runs at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("kelvo-app-bench-" + std::to_string(::getpid()));
  fs::path data = root / "share";
  applications::ScanEnvironment env;

  Fixture() {
    fs::remove_all(root);
    const auto icons = data / "icons";
    write(icons / "hicolor/index.theme",
          "[Icon Theme]\nDirectories=48x48/apps,128x128/apps,256x256/apps,scalable/apps\n"
          "[48x48/apps]\nSize=48\n[128x128/apps]\nSize=128\nType=Fixed\n"
          "[256x256/apps]\nSize=256\nType=Fixed\n"
          "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    // No icon is ever written under Child, so every lookup that starts in this theme has to go on
    // to hicolor, which it inherits.
    write(icons / "Child/index.theme",
          "[Icon Theme]\nInherits=hicolor\nDirectories=32/apps\n[32/apps]\nSize=32\nType=Fixed\n");
    // Four bytes per pixel, 9,216 for this size. Each image is encoded once here and the same
    // bytes are written for every entry that uses it.
    const auto small = *thumbnail::encode_png(
        thumbnail::Image{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 120)});
    const auto exact = *thumbnail::encode_png(
        thumbnail::Image{128, 128, std::vector<std::uint8_t>(128 * 128 * 4, 120)});
    const auto large = *thumbnail::encode_png(
        thumbnail::Image{256, 256, std::vector<std::uint8_t>(256 * 256 * 4, 120)});
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "app" + std::to_string(i);
      // The remainder spreads the icons evenly, 500 entries to each kind: app0 has a 128 pixel
      // PNG, app1 a 256 pixel one, app2 an SVG and app3 only a 48 pixel PNG.
      switch (i % 4) {
        case 0:
          write(icons / "hicolor/128x128/apps" / (name + ".png"), exact);
          break;
        case 1:
          write(icons / "hicolor/256x256/apps" / (name + ".png"), large);
          break;
        case 2:
          write(icons / "hicolor/scalable/apps" / (name + ".svg"), "<svg/>");
          break;
        default:
          write(icons / "hicolor/48x48/apps" / (name + ".png"), small);
          break;
      }
      // Every tenth entry, 200 in all, lies one folder deeper, so the scan must descend: app10
      // becomes applications/vendor/org.bench.app10.desktop.
      write(data / "applications" / (i % 10 == 0 ? "vendor/" : "") /
                ("org.bench." + name + ".desktop"),
            "[Desktop Entry]\nType=Application\nName=Bench " + name +
                "\nExec=true %U\nIcon=" + name + "\n");
    }
    // The home folders point inside root, so the applications of whoever runs the benchmark do not
    // change the expected total.
    env.home = root / "home";
    env.data_home = root / "home-data";
    env.data_dirs = {data};
    env.program_path = {"/usr/bin", "/bin"};
    env.icon_cache = root / "icon_cache";
    env.icon_base_dirs = {icons};
    env.icon_theme = "Child";
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  // Benchmarks call fixture() before their loops, which keeps the writing of thousands of files
  // out of the timings.
  static Fixture instance;
  return instance;
}

// Members are initialised in the order of declaration, and search is built from data, so data must
// stay above it.
struct Store {
  fs::path dir;
  storage::DataStore data;
  std::shared_ptr<search_engine::SearchState> search;
  explicit Store(const fs::path& where)
      : dir(where),
        data(*storage::DataStore::initialize(where)),
        search(std::make_shared<search_engine::SearchState>(data, search_engine::ItemList{},
                                                            search_engine::FavoriteSet{})) {}
};

void BM_SyncCold(benchmark::State& state) {
  auto& f = fixture();
  applications::ApplicationService service(f.env);
  for (auto _ : state) {
    state.PauseTiming();
    // Without the icon cache, the sync has to prepare the icons again, which is what makes it
    // cold.
    fs::remove_all(f.env.icon_cache);
    Store store(f.root / ("db-cold-" + std::to_string(state.iterations())));
    state.ResumeTiming();
    auto result = service.sync(*store.search, nullptr, {});
    // The total must match the generated entries; a scan that missed some would otherwise look
    // faster.
    if (!result || result->total != kEntries) state.SkipWithError("sync failed");
  }
}
BENCHMARK(BM_SyncCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SyncWarm(benchmark::State& state) {
  auto& f = fixture();
  applications::ApplicationService service(f.env);
  Store store(f.root / "db-warm");
  // Entries written in the last two seconds are read on every sync; a user's are older.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  (void)service.sync(*store.search, nullptr, {});
  // The sync before the loop has already filled the store and the icon cache, so these rounds
  // should find nothing to add.
  for (auto _ : state) {
    auto result = service.sync(*store.search, nullptr, {});
    if (!result || result->added != 0) state.SkipWithError("warm sync changed the index");
  }
}
BENCHMARK(BM_SyncWarm)->Unit(benchmark::kMillisecond);

// The scan and icon checks of a warm sync without the store's save.
void BM_ListWarm(benchmark::State& state) {
  auto& f = fixture();
  applications::ApplicationService service(f.env);
  (void)service.list({});
  for (auto _ : state) benchmark::DoNotOptimize(service.list({}));
}
BENCHMARK(BM_ListWarm)->Unit(benchmark::kMillisecond);

void BM_GioGetAll(benchmark::State& state) {
  // GLib keeps the data folders it first reads from the environment, so both variables are set
  // before the first GIO call.
  auto& f = fixture();
  ::setenv("XDG_DATA_HOME", f.env.data_home.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", f.data.c_str(), 1);
  for (auto _ : state) {
    // GIO keeps its own cache of the folders; each run starts it afresh.
    GList* all = g_app_info_get_all();
    std::size_t shown = 0;
    for (GList* it = all; it; it = it->next) shown += g_app_info_should_show(G_APP_INFO(it->data));
    // The caller owns the list and one reference to each element, and this call gives up both.
    g_list_free_full(all, g_object_unref);
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(BM_GioGetAll)->Unit(benchmark::kMillisecond);

void BM_NewEntryToStore(benchmark::State& state) {
  auto& f = fixture();
  auto service = std::make_shared<applications::ApplicationService>(f.env);
  // The sync that follows stores the existing entries first, so the watcher starts from a full
  // index and each round waits for one new item.
  Store store(f.root / "db-watch");
  (void)service->sync(*store.search, nullptr, {});
  applications::IndexWatcher::Parts parts{service,
                                          store.search,
                                          nullptr,
                                          std::make_shared<index_events::IndexEventHub>(),
                                          std::make_shared<SystemClock>(),
                                          platform::inotify_stream_factory(),
                                          nullptr};
  auto watcher = *applications::IndexWatcher::start(parts, {});
  watcher->start_ticker();
  int n = 0;
  for (auto _ : state) {
    // A new name each round, fresh0 to fresh4, so the search below cannot be satisfied by an item
    // from an earlier round.
    const std::string name = "fresh" + std::to_string(n++);
    const auto begin = std::chrono::steady_clock::now();
    write(f.data / "applications" / (name + ".desktop"),
          "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
    const std::string wanted = name;
    // The store is polled with a 1 ms sleep between reads, so the result can be late by about that
    // much, little beside the 500 ms debounce.
    while (!*store.search->read_items([&](const search_engine::ItemList& items) {
      return std::any_of(items.begin(), items.end(),
                         [&](const auto& item) { return item.name() == wanted; });
    }))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}
// UseManualTime makes the library report the seconds given to SetIterationTime. Five rounds are
// enough, as each one sits through the debounce.
BENCHMARK(BM_NewEntryToStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
