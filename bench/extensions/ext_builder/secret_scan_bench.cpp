// The secret scan of a 50 MB extension tree in the page cache, beside
// `grep -rlF` over the same tree (its median time is the counter grep_ms).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "secret_scan.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kScanSecret = "sk-ant-api03-never+written/anywhere==";

// 25 folders of 20 files of 100 KB of source-like text: 50 MB, no secret.
const kelvo::bench::ScratchDir& scan_tree() {
  static const kelvo::bench::ScratchDir dir("secret-scan-tree");
  static const bool written = [] {
    std::mt19937 random(7);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEF0123456789_-+/= ;(){}\n";
    std::string block(100 * 1000, ' ');
    for (int folder = 0; folder < 25; ++folder) {
      const fs::path sub = dir.path() / "src" / ("part" + std::to_string(folder));
      fs::create_directories(sub);
      for (int file = 0; file < 20; ++file) {
        for (char& c : block) c = alphabet[random() % alphabet.size()];
        std::ofstream(sub / ("module" + std::to_string(file) + ".js"), std::ios::binary) << block;
      }
    }
    return true;
  }();
  (void)written;
  return dir;
}

double seconds_of_grep(const fs::path& root) {
  const std::string pattern = kScanSecret;
  std::vector<std::string> args = {"grep", "-rlF", "--", pattern, root.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(end - begin).count();
}

void BM_SecretScan50MBTree(benchmark::State& state) {
  const auto& tree = scan_tree();
  (void)kelvo::ext_builder::scan_extension_for_secret(tree.path(), kScanSecret);  // warm
  std::vector<double> grep_times;
  for (int run = 0; run < 7; ++run) grep_times.push_back(seconds_of_grep(tree.path()));
  std::sort(grep_times.begin(), grep_times.end());
  for (auto _ : state) {
    auto found = kelvo::ext_builder::scan_extension_for_secret(tree.path(), kScanSecret);
    if (!found || *found) state.SkipWithError("the scan failed or found the secret");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * 50'000'000);
  state.counters["grep_ms"] = grep_times[grep_times.size() / 2] * 1000;
}
BENCHMARK(BM_SecretScan50MBTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_GrepRlF50MBTree(benchmark::State& state) {
  const auto& tree = scan_tree();
  for (auto _ : state) benchmark::DoNotOptimize(seconds_of_grep(tree.path()));
}
BENCHMARK(BM_GrepRlF50MBTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
