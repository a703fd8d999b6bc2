// User scripts: discovery of 1,000 scripts beside find and head over the
// same directory, /usr/bin as a real tree, a touch to the watcher's change,
// and an inline script's start to its tick.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "kelvo/base/clock.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/scripts/inline_scheduler.h"
#include "kelvo/scripts/scanner.h"
#include "kelvo/scripts/watcher.h"

namespace {

using namespace kelvo;
namespace fs = std::filesystem;

// 1,000 scripts: bash and python3 with headers, every tenth header invalid,
// every seventh file not executable.
const std::string& script_dir() {
  // Runs once, at the first call: it clears what an earlier run left and writes the files anew,
  // and both benchmarks of this directory then read the same set.
  static const std::string dir = [] {
    const fs::path root = fs::temp_directory_path() / "kelvo-bench-scripts";
    fs::remove_all(root);
    fs::create_directories(root);
    for (int i = 0; i < 1000; ++i) {
      const bool python = i % 2 == 1;
      const fs::path path = root / ("script-" + std::to_string(i) + (python ? ".py" : ".sh"));
      std::ofstream out(path);
      out << (python ? "#!/usr/bin/env python3\n" : "#!/bin/bash\n");
      out << "# @kelvo.title Script " << i << "\n# @kelvo.icon icon:terminal\n";
      // "loud" is the invalid value. It falls on 0, 10, 20 and so on, all even numbers, so the 100
      // invalid headers are all in bash scripts.
      out << "# @kelvo.mode " << (i % 10 == 0 ? "loud" : "compact") << "\n";
      out << "# @kelvo.argument:1 {\"name\":\"query\",\"type\":\"text\",\"placeholder\":\"q\"}\n";
      out << (python ? "print('hello')\n" : "echo hello\n");
      // Closing flushes the text before the mode is set. Numbers divisible by 7, from 0 to 994,
      // get 0644: 143 files, which leaves 857 executable.
      out.close();
      ::chmod(path.c_str(), i % 7 == 0 ? 0644 : 0755);
    }
    return root.string();
  }();
  return dir;
}

void BM_ScanThousandScripts(benchmark::State& state) {
  // Calling script_dir() here keeps the writing of the files out of the timed loop.
  const std::vector<std::string> dirs{script_dir()};
  for (auto _ : state) benchmark::DoNotOptimize(scripts::scan_directories(dirs));
}
BENCHMARK(BM_ScanThousandScripts)->Unit(benchmark::kMillisecond);

void BM_FindAndHeadThousandScripts(benchmark::State& state) {
  // -perm /111 takes files with any execute bit set, and "+" hands many files to one head process,
  // so there is no process per file. head reads at most the first 8 KiB of each.
  auto spec = platform::ProcessSpec::of(
      "/usr/bin/find", {script_dir(), "-maxdepth", "1", "-type", "f", "-perm", "/111", "-exec",
                        "head", "-c", "8192", "{}", "+"});
  for (auto _ : state) benchmark::DoNotOptimize(platform::run(spec));
}
BENCHMARK(BM_FindAndHeadThousandScripts)->Unit(benchmark::kMillisecond);

void BM_ScanUsrBin(benchmark::State& state) {
  const std::vector<std::string> dirs{"/usr/bin"};
  std::size_t scripts = 0;
  for (auto _ : state) scripts = scripts::scan_directories(dirs).scripts.size();
  // The number of scripts found by the last scan, to show beside the time how much of /usr/bin
  // counted as a script.
  state.counters["scripts"] = static_cast<double>(scripts);
}
BENCHMARK(BM_ScanUsrBin)->Unit(benchmark::kMillisecond);

void BM_FindAndHeadUsrBin(benchmark::State& state) {
  auto spec = platform::ProcessSpec::of(
      "/usr/bin/find", {"/usr/bin", "-maxdepth", "1", "-type", "f", "-perm", "/111", "-exec",
                        "head", "-c", "8192", "{}", "+"});
  for (auto _ : state) benchmark::DoNotOptimize(platform::run(spec));
}
BENCHMARK(BM_FindAndHeadUsrBin)->Unit(benchmark::kMillisecond);

// Runs timer callbacks on the timer's own thread.
struct DirectExecutor final : host::TaskExecutor {
  // The task has finished when post() returns, so a slow one holds up the thread that posted it.
  void post(std::function<void()> task) override { task(); }
};

// Lets a benchmark wait for a callback from another thread. The count only rises, so a raise()
// that comes before the matching wait_for() is not lost.
struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void raise() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  void wait_for(int target) {
    std::unique_lock lock(mutex);
    // At least, not exactly, the target: two quick raises may take the count past it before the
    // waiter wakes.
    changed.wait(lock, [&] { return count >= target; });
  }
};

// Touch of a file to "scripts:changed": the kernel's notification plus the
// coalescing window.
void BM_TouchToChanged(benchmark::State& state) {
  DirectExecutor executor;
  auto timers = std::make_shared<host::SystemTimerService>(executor);
  // Declared before the watcher, whose callback refers to it, so it is destroyed after the
  // watcher.
  Signal signal;
  scripts::ScriptsWatcher watcher(platform::inotify_stream_factory(), timers,
                                  [&] { signal.raise(); });
  const fs::path dir = fs::temp_directory_path() / "kelvo-bench-watch";
  fs::create_directories(dir);
  if (!watcher.set_directories({dir.string()})) state.SkipWithError("cannot watch");
  int n = 0;
  for (auto _ : state) {
    // The stream is a temporary, so the file is written and closed before the wait begins.
    std::ofstream(dir / "touched") << n;
    // The target grows by one with each touch: the first waits for a count of 1, the second for 2.
    signal.wait_for(++n);
  }
}
// The thread sleeps for most of each iteration, so CPU time would say little about the delay; wall
// time does.
BENCHMARK(BM_TouchToChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// set_inline_scripts to the script's first tick.
void BM_InlineStartToTick(benchmark::State& state) {
  DirectExecutor executor;
  scripts::InlineEnvironment env;
  env.timers = std::make_shared<host::SystemTimerService>(executor);
  env.reactor = std::make_shared<platform::ProcessReactor>();
  Signal signal;
  // Set before the scheduler is made, since `env` is handed over at construction.
  env.emit_tick = [&](const scripts::InlineTick&) { signal.raise(); };
  auto scheduler = std::make_shared<scripts::InlineScheduler>(env);
  const fs::path path = fs::temp_directory_path() / "kelvo-bench-inline.sh";
  std::ofstream(path) << "#!/bin/sh\necho 42 items\n";
  ::chmod(path.c_str(), 0755);
  int n = 0;
  for (auto _ : state) {
    // A new id each time: a task is started anew and runs at once.
    scheduler->set_inline_scripts({{"id" + std::to_string(n), path.string(), 3600}});
    signal.wait_for(++n);
  }
  // Empties the list while `signal`, which emit_tick refers to, still exists.
  scheduler->set_inline_scripts({});
}
BENCHMARK(BM_InlineStartToTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
