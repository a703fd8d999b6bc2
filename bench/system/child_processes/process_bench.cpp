// Child processes: spawn to first line through shell::spawn beside a bare
// posix_spawn and waitpid (with and without 1 GiB of touched heap in the
// parent), output capture through run() and through the line reader, and the
// process table read beside `ps -e`.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/process.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/process_manager/process_manager.h"
#include "kelvo/shell/shell.h"
#include "proc_table.h"

extern char** environ;

namespace {

using namespace kelvo;

// Touched heap the parent holds during the spawn benchmarks (argument 1: 1 GiB).
void hold_heap(bool held) {
  static std::vector<char> heap;
  if (held && heap.empty()) {
    heap.resize(std::size_t{1} << 30);
    for (std::size_t at = 0; at < heap.size(); at += 4096) heap[at] = 1;
  }
}

struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_line = false;
  bool ended = false;
};

const std::vector<std::pair<std::string, std::vector<std::string>>>& programs() {
  static const auto list = [] {
    const std::string script = "/tmp/kelvo-bench-ready.sh";
    std::ofstream(script) << "#!/bin/sh\necho ready\n";
    ::chmod(script.c_str(), 0755);
    return std::vector<std::pair<std::string, std::vector<std::string>>>{
        {script, {}},
        {"/usr/bin/bash", {"-c", "echo ready"}},
        {"/usr/bin/env", {"python3", "-c", "print('ready')"}},
        {"/usr/bin/node", {"-e", "console.log('ready')"}},
    };
  }();
  return list;
}

void BM_ShellSpawnToFirstChunk(benchmark::State& state) {
  hold_heap(state.range(1) != 0);
  const auto& [program, args] = programs()[state.range(0)];
  Waiter waiter;
  auto registry = std::make_shared<shell::ShellProcessRegistry>(
      std::make_shared<SystemClock>(), std::make_shared<platform::ProcessReactor>(),
      [&](std::string_view event, const kelvo::Json&) {
        std::lock_guard lock(waiter.mutex);
        (event == shell::kChunkEvent ? waiter.first_line : waiter.ended) = true;
        waiter.changed.notify_all();
      });
  int n = 0;
  for (auto _ : state) {
    waiter.first_line = waiter.ended = false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    const std::string id = "b" + std::to_string(n++);
#pragma GCC diagnostic pop
    if (!shell::spawn(registry, id, "bench", program, args)) state.SkipWithError("spawn failed");
    std::unique_lock lock(waiter.mutex);
    waiter.changed.wait(lock, [&] { return waiter.first_line; });
    state.PauseTiming();
    waiter.changed.wait(lock, [&] { return waiter.ended; });
    state.ResumeTiming();
  }
  state.SetLabel(std::filesystem::path(args.empty() ? program : args[0]).filename().string() +
                 (state.range(1) ? " +1GiB" : ""));
}
BENCHMARK(BM_ShellSpawnToFirstChunk)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_PosixSpawnBashTrue(benchmark::State& state) {
  hold_heap(state.range(0) != 0);
  char bash[] = "/usr/bin/bash", c[] = "-c", t[] = "true";
  char* argv[] = {bash, c, t, nullptr};
  for (auto _ : state) {
    pid_t pid;
    ::posix_spawn(&pid, bash, nullptr, nullptr, argv, environ);
    ::waitpid(pid, nullptr, 0);
  }
  state.SetLabel(state.range(0) ? "+1GiB" : "");
}
BENCHMARK(BM_PosixSpawnBashTrue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

constexpr std::int64_t kCaptureBytes = std::int64_t{512} << 20;

void BM_RunCapture(benchmark::State& state) {
  auto spec = platform::ProcessSpec::of("/bin/sh", {"-c", "yes | head -c 536870912"});
  for (auto _ : state) benchmark::DoNotOptimize(platform::run(spec));
  state.SetBytesProcessed(state.iterations() * kCaptureBytes);
}
BENCHMARK(BM_RunCapture)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Lines of `state.range(0)` bytes (line feed included) through the reactor's
// line reader into a counter.
void BM_LineReaderCapture(benchmark::State& state) {
  const std::string line(static_cast<std::size_t>(state.range(0) - 1), 'y');
  platform::ProcessReactor reactor;
  struct Counter final : platform::ChildObserver {
    void on_line(platform::OutputStream, std::string&&) override { ++lines; }
    void on_exit(platform::ChildExit) override {
      std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    }
    std::uint64_t lines = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  for (auto _ : state) {
    platform::PipedSpawnSpec spec{"/bin/sh", {"-c", "yes " + line + " | head -c 536870912"}};
    auto counter = std::make_shared<Counter>();
    reactor.watch(platform::ProcessReactor::reserve_id(),
                  std::move(platform::ProcessReactor::start(spec).value()), counter);
    std::unique_lock lock(counter->mutex);
    counter->changed.wait(lock, [&] { return counter->ended; });
  }
  state.SetBytesProcessed(state.iterations() * kCaptureBytes);
}
BENCHMARK(BM_LineReaderCapture)
    ->Arg(2)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Node's child_process reading the same child, for comparison: the time of
// the whole node run (its start-up included) through run().
void BM_NodeChildProcessCapture(benchmark::State& state) {
  auto spec = platform::ProcessSpec::of(
      "/usr/bin/node",
      {"-e",
       "const c=require('child_process').spawn('sh',['-c','yes | head -c 536870912']);"
       "let n=0;c.stdout.on('data',d=>{n+=d.length});c.on('close',()=>{})"});
  for (auto _ : state) benchmark::DoNotOptimize(platform::run(spec));
  state.SetBytesProcessed(state.iterations() * kCaptureBytes);
}
BENCHMARK(BM_NodeChildProcessCapture)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// "shell_spawn" end to end as a subscribed page sees it: every chunk event
// written as JSON text; lines per second, the peak resident size of this
// process and the time from the last chunk to the done event.
void BM_ShellSpawnSubscribedPage(benchmark::State& state) {
  struct Page {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t lines = 0;
    std::size_t bytes = 0;
    bool ended = false;
    std::chrono::steady_clock::time_point last_chunk, done;
  } page;
  auto registry = std::make_shared<shell::ShellProcessRegistry>(
      std::make_shared<SystemClock>(), std::make_shared<platform::ProcessReactor>(),
      [&](std::string_view event, const kelvo::Json& payload) {
        const std::string text = payload.dump();
        std::lock_guard lock(page.mutex);
        page.bytes += text.size();
        if (event == shell::kChunkEvent) {
          ++page.lines;
          page.last_chunk = std::chrono::steady_clock::now();
        } else {
          page.ended = true;
          page.done = std::chrono::steady_clock::now();
          page.changed.notify_all();
        }
      });
  const std::int64_t kLines = 1'000'000;
  double last_to_done_us = 0;
  int n = 0;
  for (auto _ : state) {
    page.lines = 0;
    page.ended = false;
    if (!shell::spawn(registry, "page" + std::to_string(n++), "bench", "/bin/sh",
                      {"-c", "yes 'a line of output' | head -n 1000000"}))
      state.SkipWithError("spawn failed");
    std::unique_lock lock(page.mutex);
    page.changed.wait(lock, [&] { return page.ended; });
    last_to_done_us =
        std::chrono::duration<double, std::micro>(page.done - page.last_chunk).count();
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kLines),
                                                 benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["last_line_to_done_us"] = last_to_done_us;
}
BENCHMARK(BM_ShellSpawnSubscribedPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Extra sleeping children (argument) alive while the table is read.
struct Sleepers {
  explicit Sleepers(std::int64_t count) {
    char sleep[] = "/usr/bin/sleep", seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    for (std::int64_t i = 0; i < count; ++i) {
      pid_t pid;
      if (::posix_spawn(&pid, sleep, nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
    }
  }
  ~Sleepers() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
  std::vector<pid_t> pids;
};

void BM_ProcessTableWithoutSample(benchmark::State& state) {
  Sleepers sleepers(state.range(0));
  for (auto _ : state) {
    auto rows = process_manager::raw_processes({}, process_manager::read_proc_table(), {});
    benchmark::DoNotOptimize(process_manager::list_from_raw(rows, process_manager::kRunningPlatform,
                                                            "", process_manager::SortBy::Cpu));
  }
}
BENCHMARK(BM_ProcessTableWithoutSample)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PsE(benchmark::State& state) {
  Sleepers sleepers(state.range(0));
  auto spec = platform::ProcessSpec::of("/usr/bin/ps", {"-e"});
  for (auto _ : state) benchmark::DoNotOptimize(platform::run(spec));
}
BENCHMARK(BM_PsE)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
