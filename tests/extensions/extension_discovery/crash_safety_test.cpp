// A worker changing one extension (disable, enable, a developer folder's
// registration, uninstall) killed at moments spread over its whole run: after
// each kill the settings and registration files parse, discovery shows the
// extension either whole or not at all, and a second uninstall completes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "crash_child.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::extension_lifecycle {
namespace {

using kelvo::testing::read_file;
using kelvo::testing::write_file;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAssets = 300;

void install_weather(const fs::path& data_dir) {
  const auto folder = data_dir / "extensions" / "weather";
  write_file(
      folder / "manifest.json",
      R"({"id":"weather","name":"Weather","version":"1","commands":[{"id":"a","name":"A","component":"V"}]})");
  for (int i = 0; i < kAssets; ++i)
    write_file(folder / "assets" / (std::to_string(i) + ".js"), std::string(512, 'x'));
  write_file(data_dir / "dev" / "manifest.json", R"({"id":"alpha","name":"Alpha","version":"1"})");
}

// The worker: it reports "ready", then "done" after its whole run.
std::vector<std::string> worker_command(const fs::path& data_dir) {
  return {KELVO_EXTENSION_CRASH_WORKER, data_dir.string(), (data_dir / "dev").string()};
}

class Registry {
 public:
  explicit Registry(const fs::path& data_dir) : store_(*storage::DataStore::initialize(data_dir)) {
    auto settings = std::make_shared<ExtensionSettings>();
    settings->store = host::JsonStore::open(data_dir / "settings.dat");
    state.manage(std::move(settings));
    state.manage(std::make_shared<ExtensionRegistryState>());
    state.manage(std::make_shared<ExtensionDirectories>(data_dir, data_dir / "resources"));
    state.manage(std::make_shared<dynamic_commands::DynamicCommandRegistry>());
    state.manage(std::make_shared<storage::DataStore>(store_));
    state.manage(std::make_shared<search_engine::SearchState>(store_, search_engine::ItemList{},
                                                              search_engine::FavoriteSet{}));
    state.manage(std::make_shared<host::EventBus>());
  }
  host::ManagedState state;

 private:
  storage::DataStore store_;
};

// What a restart after the kill must find.
void expect_recoverable(const fs::path& data_dir, const std::string& moment) {
  SCOPED_TRACE(moment);
  for (const char* name : {"settings.dat", "dev_extensions.json"}) {
    const auto file = data_dir / name;
    if (fs::exists(file)) {
      EXPECT_FALSE(kelvo::Json::parse(read_file(file), nullptr, false).is_discarded()) << name;
    }
  }
  Registry registry(data_dir);
  auto records = discover_extensions(registry.state);
  ASSERT_TRUE(records) << records.error().message();
  const auto folder = data_dir / "extensions" / "weather";
  if (get_extension(registry.state, "weather")) {
    // Listed, so whole: every asset is still there.
    std::size_t assets = 0;
    for (auto it = fs::directory_iterator(folder / "assets"); it != fs::directory_iterator(); ++it)
      ++assets;
    EXPECT_EQ(assets, std::size_t{kAssets});
  } else {
    EXPECT_FALSE(fs::exists(folder));
  }
  auto again = uninstall_extension(registry.state, "weather");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(fs::exists(folder));
  auto after = discover_extensions(registry.state);
  ASSERT_TRUE(after);
  EXPECT_FALSE(get_extension(registry.state, "weather"));
  // The uninstall cleared what a killed one left half-deleted.
  const auto staging = data_dir / ".uninstalling";
  EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging));
}

TEST(ExtensionCrashSafety, KilledAtAnyMomentRecovers) {
  // Uninterrupted runs give the span to spread the kills over. The fastest
  // of a few is taken: a slow first run on a busy machine would otherwise
  // put most kills after the worker had finished.
  Clock::duration span = Clock::duration::max();
  for (int run = 0; run < 3; ++run) {
    kelvo::testing::TempDir dir;
    install_weather(dir.path());
    kelvo::testing::CrashChild worker(worker_command(dir.path()));
    ASSERT_EQ(worker.read_line(), "ready");
    const auto started = Clock::now();
    ASSERT_EQ(worker.read_line(), "done");
    span = std::min(span, Clock::now() - started);
    const int status = worker.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_recoverable(dir.path(), "after a whole run");
  }
  constexpr int kMoments = 40;
  int killed = 0;
  for (int i = 0; i <= kMoments; ++i) {
    kelvo::testing::TempDir dir;
    install_weather(dir.path());
    kelvo::testing::CrashChild worker(worker_command(dir.path()));
    ASSERT_EQ(worker.read_line(), "ready");
    std::this_thread::sleep_for(span * i / kMoments);
    const int status = worker.kill();
    killed += WIFSIGNALED(status) ? 1 : 0;
    expect_recoverable(dir.path(), "killed at " + std::to_string(i) + "/" +
                                       std::to_string(kMoments) + " of the run");
  }
  // Some moments really interrupted the run; how many depends on how evenly
  // a busy machine runs the worker, so no share of them is required.
  EXPECT_GT(killed, 0) << "span "
                       << std::chrono::duration_cast<std::chrono::microseconds>(span).count()
                       << " us";
}

}  // namespace
}  // namespace kelvo::extension_lifecycle
