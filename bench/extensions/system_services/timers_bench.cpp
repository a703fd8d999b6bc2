// The timer loop's two queries among 100,000 pending timers of which 100 are
// due: poll_due (the due ones, earliest first) and mark_fired (one of them),
// each call timed on its own for p50 and p99 in microseconds beside the CPU
// time; and the loop's idle ticks, whose due queries are counted.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "firing_loop.h"
#include "kelvo/base/clock.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/timers.h"
#include "timer_registry.h"

namespace {

namespace storage = kelvo::storage;
// Fixed reference time: the rows' times and the queries' "now" both derive from it, so which
// timers are due doesn't depend on the day of the run.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Counts the calling thread only, so CPU time spent on other threads does not show in the cpu_
// counters.
double thread_cpu_micros() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

struct Percentiles {
  std::vector<double> wall, cpu;
  void add(double wall_us, double cpu_us) {
    wall.push_back(wall_us);
    cpu.push_back(cpu_us);
  }
  // The two lists are sorted independently, so the p99 of the CPU time may come from a different
  // call than the p99 of the wall time. Sorting also loses the order of the calls.
  void report(benchmark::State& state) {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    const auto at = [](const std::vector<double>& v, double p) {
      // With 100 samples p50 is index 50 and p99 is index 99. An empty list gives 0, so a run that
      // recorded nothing can still report.
      return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
    };
    state.counters["p50_us"] = at(wall, 0.50);
    state.counters["p99_us"] = at(wall, 0.99);
    state.counters["cpu_p50_us"] = at(cpu, 0.50);
    state.counters["cpu_p99_us"] = at(cpu, 0.99);
  }
};

// A main database in a temp dir with `pending` future timers (1,000 for
// each of as many extensions) and `due` overdue ones.
class TimerTable {
 public:
  TimerTable(std::size_t pending, std::size_t due) {
    // mkdtemp replaces the X characters in place, so it needs a writable string that lives through
    // the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-timers-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    auto opened = storage::DataStore::initialize(dir_);
    if (!opened) std::abort();
    store_ = std::make_shared<storage::DataStore>(std::move(*opened));
    auto connection = store_->conn();
    // One transaction around all the inserts spares a commit per row; the same connection has to
    // stay in hand until the COMMIT below.
    if (!connection || !(*connection)->execute_batch("BEGIN")) std::abort();
    for (std::size_t i = 0; i < pending + due; ++i) {
      // The last `due` rows are the overdue ones. With 100,000 and 100, timer-100000 to
      // timer-100099 all belong to ext-100, with fire times from kNow - 101,000 down to kNow -
      // 101,099. The pending ones start at kNow + 3,600,000, so none becomes due at kNow.
      const bool is_due = i >= pending;
      storage::timers::TimerRow row{"timer-" + std::to_string(i),
                                    "ext-" + std::to_string(i / 1000),
                                    "tick",
                                    "{}",
                                    is_due ? kNow - 1000 - static_cast<std::int64_t>(i)
                                           : kNow + 3'600'000 + static_cast<std::int64_t>(i),
                                    kNow - 10'000};
      if (!storage::timers::insert(**connection, row)) std::abort();
      if (is_due) due_.push_back(row);
    }
    // The filling's log checkpointed now, not by the first timed call.
    if (!(*connection)->execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
  }
  ~TimerTable() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::shared_ptr<const storage::DataStore> store() const { return store_; }
  // In insertion order, which is latest fire time first, the reverse of the order in which they
  // fell due.
  const std::vector<storage::timers::TimerRow>& due() const { return due_; }
  // The due timers pending again.
  void rearm() {
    // Matching on the fire time is enough to find the due rows, since every pending one lies after
    // kNow.
    auto connection = store_->conn();
    if (!connection ||
        !(*connection)
             ->execute_batch("UPDATE extension_timers SET fired = 0, fired_at = NULL "
                             "WHERE fire_at < " +
                             std::to_string(kNow)))
      std::abort();
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<storage::DataStore> store_;
  std::vector<storage::timers::TimerRow> due_;
};

// Filled on first use and shared by the poll and mark benchmarks. The library may enter a
// benchmark function several times while it settles the iteration count, so each must leave the
// 100 due timers unfired.
TimerTable& shared_table() {
  static TimerTable table(100'000, 100);
  return table;
}

void BM_PollDueAmong100kPending(benchmark::State& state) {
  kelvo::timers::TimerRegistry registry(shared_table().store());
  Percentiles timings;
  for (auto _ : state) {
    // The CPU clock is read outside the wall clock's interval, so its own cost does not enter the
    // wall time.
    const double cpu = thread_cpu_micros();
    const auto start = std::chrono::steady_clock::now();
    auto due = registry.poll_due(kNow);
    const auto wall = std::chrono::steady_clock::now() - start;
    timings.add(std::chrono::duration<double, std::micro>(wall).count(), thread_cpu_micros() - cpu);
    // Checked after the sample is taken, so the check is not timed. Polling leaves the rows as
    // they are, so each round must find the same 100.
    if (!due || due->due.size() != 100) {
      state.SkipWithError("poll_due did not find the 100 due timers");
      break;
    }
  }
  timings.report(state);
}

void BM_MarkFiredAmong100kPending(benchmark::State& state) {
  auto& table = shared_table();
  kelvo::timers::TimerRegistry registry(table.store());
  Percentiles timings;
  std::size_t next = 0;
  for (auto _ : state) {
    // Each call marks a different timer. After 100 calls all are fired, so they are set back with
    // the timing paused and the round begins again.
    if (next == table.due().size()) {
      state.PauseTiming();
      table.rearm();
      next = 0;
      state.ResumeTiming();
    }
    const auto& timer = table.due()[next++];
    const double cpu = thread_cpu_micros();
    const auto start = std::chrono::steady_clock::now();
    auto marked = registry.mark_fired(timer.extension_id, timer.timer_id, kNow);
    const auto wall = std::chrono::steady_clock::now() - start;
    timings.add(std::chrono::duration<double, std::micro>(wall).count(), thread_cpu_micros() - cpu);
    if (!marked) {
      state.SkipWithError("mark_fired failed");
      break;
    }
  }
  // Restores the shared table even after a partial round or a failure, so a later poll finds all
  // 100 again.
  table.rearm();
  timings.report(state);
}

// An hour of one-second ticks with no timer pending, after the first (which
// asks once, as nothing is known yet): the due queries they make.
void BM_IdleTicksOfAnHour(benchmark::State& state) {
  TimerTable empty(0, 0);
  kelvo::ManualClock clock;
  std::size_t queries = 0, ticks = 0;
  for (auto _ : state) {
    // A new loop for each iteration, so every one begins with nothing known and makes its own
    // first tick. Time moves only through advance(), so the hour needs no waiting.
    auto timers = std::make_shared<kelvo::host::ManualTimerService>(clock);
    auto loop = std::make_shared<kelvo::timers::FiringLoop>(
        kelvo::timers::TimerRegistry(empty.store()), timers,
        [](const kelvo::timers::TimerFirePayload&) {}, [] { return true; });
    loop->start();
    timers->advance(std::chrono::seconds(1));
    // Taken after the first tick, so the difference below covers just the 3,600 idle ticks. Three
    // iterations give 10,800 ticks.
    const std::size_t before = loop->due_queries();
    for (int second = 0; second < 3600; ++second) timers->advance(std::chrono::seconds(1));
    queries += loop->due_queries() - before;
    ticks += 3600;
  }
  state.counters["ticks"] = static_cast<double>(ticks);
  state.counters["due_queries"] = static_cast<double>(queries);
}

BENCHMARK(BM_PollDueAmong100kPending)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkFiredAmong100kPending)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleTicksOfAnHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
