// A worker changing one extension (disable, enable, a developer folder's
// registration, uninstall) killed at moments spread over its whole run: after
// each kill the settings and registration files parse, discovery shows the
// extension either whole or not at all, and a second uninstall completes.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "kelvo/extension_lifecycle/extensions.h"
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

struct Worker {
  pid_t pid = 0;
  int out = -1;
};

Worker start_worker(const fs::path& data_dir) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = KELVO_EXTENSION_CRASH_WORKER, data = data_dir.string(),
              dev = (data_dir / "dev").string();
  char* args[] = {program.data(), data.data(), dev.data(), nullptr};
  Worker worker;
  EXPECT_EQ(posix_spawn(&worker.pid, args[0], &actions, nullptr, args, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  worker.out = fds[0];
  return worker;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int finish(Worker& worker) {
  int status = 0;
  ::waitpid(worker.pid, &status, 0);
  ::close(worker.out);
  return status;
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
    if (fs::exists(file))
      EXPECT_FALSE(kelvo::Json::parse(read_file(file), nullptr, false).is_discarded()) << name;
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
    auto worker = start_worker(dir.path());
    ASSERT_EQ(read_line(worker.out), "ready");
    const auto started = Clock::now();
    ASSERT_EQ(read_line(worker.out), "done");
    span = std::min(span, Clock::now() - started);
    const int status = finish(worker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_recoverable(dir.path(), "after a whole run");
  }
  constexpr int kMoments = 40;
  int killed = 0;
  for (int i = 0; i <= kMoments; ++i) {
    kelvo::testing::TempDir dir;
    install_weather(dir.path());
    auto worker = start_worker(dir.path());
    ASSERT_EQ(read_line(worker.out), "ready");
    std::this_thread::sleep_for(span * i / kMoments);
    ::kill(worker.pid, SIGKILL);
    const int status = finish(worker);
    killed += WIFSIGNALED(status) ? 1 : 0;
    expect_recoverable(dir.path(), "killed at " + std::to_string(i) + "/" +
                                       std::to_string(kMoments) + " of the run");
  }
  // Most moments really interrupted the run.
  EXPECT_GT(killed, kMoments / 2)
      << "span " << std::chrono::duration_cast<std::chrono::microseconds>(span).count() << " us";
}

}  // namespace
}  // namespace kelvo::extension_lifecycle
