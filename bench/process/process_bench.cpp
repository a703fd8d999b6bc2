// Child processes: spawn to first line through shell::spawn beside a bare
// posix_spawn and waitpid (with and without 1 GiB of touched heap in the
// parent), output capture through run() and through the line reader, and the
// process table read beside `ps -e`.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kelvo/base/clock.h"
#include "kelvo/platform/process.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/process_manager/process_manager.h"
#include "kelvo/shell/shell.h"
#include "proc_table.h"

// Measures what starting a child process and reading its output cost, with bare posix_spawn and ps
// as yardsticks. The spawn benchmarks first call hold_heap, then start one child per iteration and
// see it end before the next begins. In the shell benchmark, the registry's callback reports
// progress through a Waiter that the benchmark thread sleeps on; the line reader benchmark does
// the same with its observer. Both capture benchmarks pull 512 MiB through a pipe, so their
// throughputs compare directly.
extern char** environ;

namespace {

using namespace kelvo;

// Touched heap the parent holds during the spawn benchmarks (argument 1: 1 GiB).
void hold_heap(bool held) {
  // Static, so the GiB is filled once and then stays until the process ends; passing false
  // allocates nothing and releases nothing.
  static std::vector<char> heap;
  if (held && heap.empty()) {
    heap.resize(std::size_t{1} << 30);
    for (std::size_t at = 0; at < heap.size(); at += 4096) heap[at] = 1;
  }
}

// Shared by the benchmark thread and the registry's callback. The callback sets a flag under the
// mutex and the waits test it as a predicate, so a notification sent before the wait begins is not
// lost.
struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_line = false;
  bool ended = false;
};

const std::vector<std::pair<std::string, std::vector<std::string>>>& programs() {
  static const auto list = [] {
    const std::string script = "/tmp/kelvo-bench-ready.sh";
    // The temporary stream closes the script at the end of this statement. Linux refuses to
    // execute a file that is still open for writing, so it must be closed before a spawn.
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

// The first argument indexes programs() and the second asks for the held heap: {2, 1} starts
// python3 through env with 1 GiB touched.
void BM_ShellSpawnToFirstChunk(benchmark::State& state) {
  hold_heap(state.range(1) != 0);
  const auto& [program, args] = programs()[state.range(0)];
  Waiter waiter;
  auto registry = std::make_shared<shell::ShellProcessRegistry>(
      std::make_shared<SystemClock>(), std::make_shared<platform::ProcessReactor>(),
      [&](std::string_view event, const nlohmann::json&) {
        // An event other than kChunkEvent counts as the end, so a further kind of event from the
        // registry would release the second wait early.
        std::lock_guard lock(waiter.mutex);
        (event == shell::kChunkEvent ? waiter.first_line : waiter.ended) = true;
        waiter.changed.notify_all();
      });
  int n = 0;
  for (auto _ : state) {
    // Cleared before the spawn, since the callback may fire before spawn returns.
    waiter.first_line = waiter.ended = false;
    const std::string id = "b" + std::to_string(n++);
    if (!shell::spawn(registry, id, "bench", program, args)) state.SkipWithError("spawn failed");
    std::unique_lock lock(waiter.mutex);
    waiter.changed.wait(lock, [&] { return waiter.first_line; });
    // The child's exit is not timed but must still be awaited, or its late end event could set a
    // flag meant for the next iteration.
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

// 512 << 20 is 536870912, the number spelled out in both head -c commands; change the three
// together or the reported throughput is false.
constexpr std::int64_t kCaptureBytes = std::int64_t{512} << 20;

void BM_RunCapture(benchmark::State& state) {
  auto spec = platform::ProcessSpec::of("/bin/sh", {"-c", "yes | head -c 536870912"});
  for (auto _ : state) benchmark::DoNotOptimize(platform::run(spec));
  state.SetBytesProcessed(state.iterations() * kCaptureBytes);
}
// Wall time is used because much of the work happens in the child processes, which the benchmark
// thread's CPU time leaves out.
BENCHMARK(BM_RunCapture)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Lines of `state.range(0)` bytes (line feed included) through the reactor's
// line reader into a counter.
void BM_LineReaderCapture(benchmark::State& state) {
  // yes adds the line feed, hence the minus one: argument 2 gives "y" and 268,435,456 lines,
  // argument 100 gives 99 letters per line.
  const std::string line(static_cast<std::size_t>(state.range(0) - 1), 'y');
  platform::ProcessReactor reactor;
  struct Counter final : platform::ChildObserver {
    void on_line(platform::OutputStream, std::string) override { ++lines; }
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
    // A new observer for each child, because ended is never set back to false.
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

void BM_ProcessTableWithoutSample(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = process_manager::raw_processes({}, process_manager::read_proc_table(), {});
    benchmark::DoNotOptimize(process_manager::list_from_raw(rows, process_manager::kRunningPlatform,
                                                            "", process_manager::SortBy::Cpu));
  }
}
BENCHMARK(BM_ProcessTableWithoutSample)->Unit(benchmark::kMillisecond);

// This figure includes starting ps and capturing its output, costs that the in-process table read
// does not have.
void BM_PsE(benchmark::State& state) {
  auto spec = platform::ProcessSpec::of("/usr/bin/ps", {"-e"});
  for (auto _ : state) benchmark::DoNotOptimize(platform::run(spec));
}
BENCHMARK(BM_PsE)->Unit(benchmark::kMillisecond);

}  // namespace
