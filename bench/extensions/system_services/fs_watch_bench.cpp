// File watches on real trees with real inotify. Set-up: one recursive watch
// over 10,000 and over 100,000 folders, timed until it is armed, beside
// `inotifywait -m -r` on the same tree in the same run, timed until it says
// "Watches established." (the ratio is ours over its). Write-to-event: one
// file written under a watch of "debounceMs" 50, timed until its report.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/host/ipc_message.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/fs_event_stream.h"
#include "registry.h"

namespace {

namespace fs = std::filesystem;
using WatchClock = std::chrono::steady_clock;

// Counts the CPU time of all threads of this process, so work the registry does on threads of its
// own is included. Child processes are not.
double process_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The kernel adds a child to these figures only after it has ended and been waited for. One second
// and 250,000 microseconds come out as 1250 ms.
double children_cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs each task at once on the thread that posts it, so no queue adds to the measured delay. A
// caller must not hold a lock that the task also takes.
struct InlineTasks final : kelvo::host::TaskExecutor {
  void post(std::function<void()> task) override { task(); }
};

// `folders` folders, a hundred to a parent, under a temp root.
class FolderTree {
 public:
  explicit FolderTree(std::size_t folders) {
    // The string must be writable, because mkdtemp replaces the six X characters in place with the
    // name it picks.
    std::string pattern = (fs::temp_directory_path() / "kelvo-watch-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    // With 100 folders, i runs from 0 to 98 and makes c0 to c98, all under p0 because 98 / 100 is
    // 0. From i = 100 on, the next parent, p1, begins.
    for (std::size_t i = 0; i + 1 < folders; ++i)
      fs::create_directories(root_ / ("p" + std::to_string(i / 100)) / ("c" + std::to_string(i)));
#pragma GCC diagnostic pop
  }
  ~FolderTree() {
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Milliseconds until `inotifywait -m -r` has its watches, and its CPU time.
std::pair<double, double> inotifywait_setup_ms(const fs::path& root) {
  const fs::path log = root.parent_path() / (root.filename().string() + ".inotifywait");
  const double cpu_before = children_cpu_ms();
  // The clock starts before the fork, so starting the program is part of its time.
  const auto start = WatchClock::now();
  int err[2];
  if (::pipe(err) != 0) return {-1, -1};
  const pid_t pid = ::fork();
  // The child sends its error output, where inotifywait reports its progress, into the pipe and
  // drops its normal output. If the program cannot be started, the child exits with 127.
  if (pid == 0) {
    ::dup2(err[1], 2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("inotifywait", "inotifywait", "-m", "-r", "-e", "create,delete,close_write",
             root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string said;
  char buffer[256];
  double elapsed = -1;
  // The parent has closed its own writing end, so read returns 0 once the child is gone. When that
  // happens before the message was seen, elapsed stays at -1.
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) {
    // The text is collected across reads, since the message may arrive split between two of them.
    said.append(buffer, static_cast<std::size_t>(n));
    if (said.find("Watches established") != std::string::npos) {
      elapsed = std::chrono::duration<double, std::milli>(WatchClock::now() - start).count();
      break;
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(err[0]);
  // The CPU time is read last because the child is counted only after waitpid has collected it.
  return {elapsed, children_cpu_ms() - cpu_before};
}

// Each round arms our watch, removes it, and only then runs inotifywait, so the two never watch
// the tree at the same time. The counters come from the function's own clock readings around
// create, which leave out the removal that the benchmark's timer includes.
void BM_WatchSetupBesideInotifywait(benchmark::State& state) {
  const FolderTree tree(static_cast<std::size_t>(state.range(0)));
  InlineTasks tasks;
  auto timers = std::make_shared<kelvo::host::SystemTimerService>(tasks);
  kelvo::fs_watcher::FsWatcherRegistry registry(kelvo::platform::inotify_stream_factory(), timers);
  std::vector<double> ours, theirs;
  double our_cpu = 0, their_cpu = 0;
  for (auto _ : state) {
    const double cpu = process_cpu_ms();
    const auto start = WatchClock::now();
    auto handle = registry.create("ext.bench", {tree.root().string()}, {});
    ours.push_back(std::chrono::duration<double, std::milli>(WatchClock::now() - start).count());
    our_cpu += process_cpu_ms() - cpu;
    if (!handle) {
      state.SkipWithError(handle.error().message().c_str());
      return;
    }
    (void)registry.dispose("ext.bench", *handle);
    state.PauseTiming();
    const auto [ms, child_cpu] = inotifywait_setup_ms(tree.root());
    state.ResumeTiming();
    // A negative time means that the message never came, so there is nothing to compare with.
    if (ms < 0) {
      state.SkipWithError("inotifywait did not establish its watches");
      return;
    }
    theirs.push_back(ms);
    their_cpu += child_cpu;
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  // With five rounds this is index 2, the middle value, so one slow round does not move it. The
  // CPU counters below are means instead.
  const double our_median = ours[ours.size() / 2], their_median = theirs[theirs.size() / 2];
  state.counters["ours_ms"] = our_median;
  state.counters["inotifywait_ms"] = their_median;
  // Below 1 means that our set-up was faster: 200 ms against 400 ms gives 0.5.
  state.counters["ratio"] = our_median / their_median;
  state.counters["ours_cpu_ms"] = our_cpu / static_cast<double>(ours.size());
  state.counters["inotifywait_cpu_ms"] = their_cpu / static_cast<double>(theirs.size());
}

void BM_WriteToEventAtDebounce50(benchmark::State& state) {
  const FolderTree tree(100);
  InlineTasks tasks;
  auto timers = std::make_shared<kelvo::host::SystemTimerService>(tasks);
  kelvo::fs_watcher::FsWatcherRegistry registry(kelvo::platform::inotify_stream_factory(), timers);
  std::mutex mutex;
  std::condition_variable told;
  std::size_t reports = 0;
  // Set before the watch is created, so no report can be missed. It takes the lock because a
  // report can arrive on another thread than the one waiting.
  registry.set_emitter(
      [&](const std::string&, const std::string&, const std::vector<std::string>&) {
        std::lock_guard lock(mutex);
        ++reports;
        told.notify_all();
      });
  auto handle =
      registry.create("ext.bench", {tree.root().string()}, {std::chrono::milliseconds(50), true});
  if (!handle) {
    state.SkipWithError(handle.error().message().c_str());
    return;
  }
  // The parent folders exist already, as a tree of 100 has c0 under p0, and the file lies two
  // levels below the watched root.
  const fs::path file = tree.root() / "p0" / "c0" / "written.txt";
  std::vector<double> latencies;
  std::size_t round = 0;
  for (auto _ : state) {
    std::size_t before = 0;
    {
      // The count is noted before the file is written. A report that arrives before the wait
      // begins then still satisfies the condition, and is not lost.
      std::lock_guard lock(mutex);
      before = reports;
    }
    const auto start = WatchClock::now();
    // The temporary stream is closed at the end of the statement, so the data is written out and
    // the file closed before the wait starts.
    std::ofstream(file) << ++round;
    std::unique_lock lock(mutex);
    // Comparing counts guards against spurious wake-ups, and the limit keeps a lost report from
    // hanging the run.
    if (!told.wait_for(lock, std::chrono::seconds(5), [&] { return reports > before; })) {
      state.SkipWithError("no report within 5 s");
      return;
    }
    latencies.push_back(
        std::chrono::duration<double, std::milli>(WatchClock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double p) {
    // With 200 rounds, 0.50 picks index 100 and 0.99 index 198, the second slowest. The min keeps
    // p = 1 inside the vector.
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(p * latencies.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  (void)registry.dispose("ext.bench", *handle);
}

// The arguments are the folder counts that reach range(0). The rounds are fixed at five because
// each one covers the whole tree twice, once for each watcher.
BENCHMARK(BM_WatchSetupBesideInotifywait)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteToEventAtDebounce50)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
