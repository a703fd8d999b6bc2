// The calendar and Shortcuts paths a user waits on: "calendar_list_events"
// over a vdir tree of 10,000 events through the router (and the store and
// the records alone), and over repeating events that fill a listing's
// 100,000 occurrences, the calendar
// worker's hand-off (post to the job's start), and a capped run of 8 MiB of
// output beside `cat` of the same bytes, and of `true`. Each reports its p99
// in microseconds and the CPU time of this process per call beside the
// wall time. Then "media_list_sessions" (the players' listing) over a
// private bus with two fake players beside `playerctl -a metadata`, and with
// one of them never answering.
//
//   build/bench/desktop/desktop_integrations/kelvo-desktop-integrations-bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "bench_app.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/platform/calendar_store_vdir.h"
#include "kelvo/platform/calendar_worker.h"
#include "kelvo/platform/capped_run.h"
#include "kelvo/platform/media.h"
#include "kelvo/platform/process.h"
#include "kelvo_process.h"
#include "private_dbus.h"
#include "scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = kelvo::Json;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Per-iteration times for the p99 counter, and the process's CPU time per call.
class Samples {
 public:
  explicit Samples(benchmark::State& state) : state_(state), cpu_start_(cpu_seconds()) {}
  ~Samples() {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    const auto at = static_cast<std::size_t>(static_cast<double>(times_.size() - 1) * 0.99);
    state_.counters["p99_us"] = std::chrono::duration<double, std::micro>(times_[at]).count();
    state_.counters["p50_us"] =
        std::chrono::duration<double, std::micro>(times_[times_.size() / 2]).count();
    state_.counters["cpu_us_per_call"] =
        (cpu_seconds() - cpu_start_) * 1e6 / static_cast<double>(times_.size());
  }
  template <class Work>
  void time(Work&& work) {
    const auto start = Clock::now();
    work();
    times_.push_back(Clock::now() - start);
  }

 private:
  benchmark::State& state_;
  double cpu_start_;
  std::vector<Clock::duration> times_;
};

// 10,000 one-hour events of 2026, one file each, as a sync tool leaves them.
void write_events(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "displayname") << "Work\n";
  for (int i = 0; i < 10000; ++i) {
    const int day = 1 + i % 28;
    const int month = 1 + (i / 28) % 12;
    const int hour = i % 24;
    char start[32];
    char end[32];
    std::snprintf(start, sizeof start, "2026%02d%02dT%02d0000Z", month, day, hour);
    std::snprintf(end, sizeof end, "2026%02d%02dT%02d5900Z", month, day, hour);
    std::ofstream(folder / ("event-" + std::to_string(i) + ".ics"))
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//bench//EN\r\nBEGIN:VEVENT\r\n"
        << "UID:event-" << i << "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" << start
        << "\r\nDTEND:" << end << "\r\nSUMMARY:Meeting number " << i << "\r\nLOCATION:Room "
        << i % 40 << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }
}

void BM_CalendarListEvents10000(benchmark::State& state) {
  kelvo::bench::ScratchDir scratch("calendar-bench");
  write_events(scratch.path() / "work");
  kelvo::bench::BenchApp app("calendar-bench", {},
                             {{"KELVO_CALENDAR_ROOT", scratch.path().string()}});
  auto args =
      std::make_shared<const json>(json{{"startAt", 1767225600000}, {"endAt", 1798761600000}});
  if (kelvo::Json::parse(kelvo::to_json_text(*app.invoke("calendar_list_events", args))).size() !=
      10000)
    state.SkipWithError("the tree did not list 10,000 events");
  Samples samples(state);
  // Timed to the reply's text, as the page or the socket gets it.
  for (auto _ : state)
    samples.time([&] {
      benchmark::DoNotOptimize(kelvo::to_json_text(*app.invoke("calendar_list_events", args)));
    });
}
BENCHMARK(BM_CalendarListEvents10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tree without the router and the reply: the store's events, then
// the records the command makes of them, to tell where the time goes.
void BM_CalendarStoreEvents10000(benchmark::State& state) {
  kelvo::bench::ScratchDir scratch("calendar-store-bench");
  write_events(scratch.path() / "work");
  kelvo::platform::calendar::VdirCalendarStore store(scratch.path());
  const bool records = state.range(0) == 1;
  Samples samples(state);
  for (auto _ : state)
    samples.time([&] {
      if (records)
        benchmark::DoNotOptimize(kelvo::platform::calendar::list_events(
            store, {}, 1767225600000, 1798761600000, std::nullopt));
      else
        benchmark::DoNotOptimize(store.events(1767225600, 1798761600, std::nullopt));
    });
}
BENCHMARK(BM_CalendarStoreEvents10000)
    ->ArgName("records")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The listing's bound reached: four years over a rule repeating every
// minute, and 200 weekly meetings, through the router to the reply's text.
void BM_CalendarListRepeatingEvents(benchmark::State& state) {
  kelvo::bench::ScratchDir scratch("calendar-repeating-bench");
  const auto folder = scratch.path() / "work";
  std::filesystem::create_directories(folder);
  const auto write = [&](const std::string& uid, const std::string& times) {
    std::ofstream(folder / (uid + ".ics"))
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//bench//EN\r\nBEGIN:VEVENT\r\n"
        << "UID:" << uid << "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:" << uid << "\r\n"
        << times << "END:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  write("every-minute", "DTSTART:20260101T000000Z\r\nRRULE:FREQ=MINUTELY\r\n");
  for (int i = 0; i < 200; ++i) {
    char times[160];
    std::snprintf(times, sizeof times,
                  "DTSTART;TZID=Europe/Berlin:202501%02dT%02d0000\r\nDURATION:PT1H\r\n"
                  "RRULE:FREQ=WEEKLY\r\n",
                  1 + i % 28, 8 + i % 10);
    write("weekly-" + std::to_string(i), times);
  }
  kelvo::bench::BenchApp app("calendar-repeating-bench", {},
                             {{"KELVO_CALENDAR_ROOT", scratch.path().string()}});
  auto args = std::make_shared<const json>(
      json{{"startAt", 1767225600000}, {"endAt", 1767225600000 + 126489600000}});
  if (kelvo::Json::parse(kelvo::to_json_text(*app.invoke("calendar_list_events", args))).size() !=
      kelvo::platform::calendar::kMostOccurrences)
    state.SkipWithError("the listing did not reach its bound");
  Samples samples(state);
  for (auto _ : state)
    samples.time([&] {
      benchmark::DoNotOptimize(kelvo::to_json_text(*app.invoke("calendar_list_events", args)));
    });
}
BENCHMARK(BM_CalendarListRepeatingEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

// From post to the job's first instruction on the worker thread.
void BM_CalendarWorkerHandOff(benchmark::State& state) {
  kelvo::platform::calendar::CalendarWorker worker;
  std::mutex mutex;
  std::condition_variable ran;
  std::vector<Clock::duration> times;
  times.reserve(100000);
  const double cpu_start = cpu_seconds();
  for (auto _ : state) {
    bool done = false;
    const auto posted = Clock::now();
    worker.post([&] {
      const auto started = Clock::now();
      std::lock_guard lock(mutex);
      times.push_back(started - posted);
      done = true;
      ran.notify_one();
    });
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
  }
  std::sort(times.begin(), times.end());
  state.counters["p99_us"] = std::chrono::duration<double, std::micro>(
                                 times[static_cast<std::size_t>((times.size() - 1) * 0.99)])
                                 .count();
  state.counters["p50_us"] =
      std::chrono::duration<double, std::micro>(times[times.size() / 2]).count();
  state.counters["cpu_us_per_call"] =
      (cpu_seconds() - cpu_start) * 1e6 / static_cast<double>(times.size());
}
BENCHMARK(BM_CalendarWorkerHandOff)->UseRealTime();

const std::string& eight_mebibytes() {
  static const std::string bytes = [] {
    std::string text(8u << 20, 'x');
    for (std::size_t i = 79; i < text.size(); i += 80) text[i] = '\n';
    return text;
  }();
  return bytes;
}

// A file of the 8 MiB both runs print.
const std::filesystem::path& output_file() {
  static kelvo::bench::ScratchDir scratch("capped-run-bench");
  static const std::filesystem::path path = [] {
    auto file = scratch.path() / "out.txt";
    std::ofstream(file, std::ios::binary) << eight_mebibytes();
    return file;
  }();
  return path;
}

void BM_RunCapped8MiB(benchmark::State& state) {
  kelvo::platform::ProcessReactor reactor;
  kelvo::platform::CappedRunSpec spec{"/bin/cat", {output_file().string()}, std::nullopt, 8u << 20,
                                      64u << 10,  std::chrono::seconds(30)};
  Samples samples(state);
  for (auto _ : state)
    samples.time([&] {
      auto run = kelvo::platform::run_capped(reactor, spec);
      if (!run || run->stdout_bytes.size() != (8u << 20) || run->stdout_overflowed)
        state.SkipWithError("the capped run did not read 8 MiB");
    });
}
BENCHMARK(BM_RunCapped8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: `cat` of the same file into a pipe that `wc` reads whole, through the shell.
void BM_CatOf8MiB(benchmark::State& state) {
  const std::string command =
      "/bin/cat '" + output_file().string() + "' | /usr/bin/wc -c > /dev/null";
  Samples samples(state);
  for (auto _ : state)
    samples.time([&] {
      if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    });
}
BENCHMARK(BM_CatOf8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunCappedTrue(benchmark::State& state) {
  kelvo::platform::ProcessReactor reactor;
  kelvo::platform::CappedRunSpec spec{"/bin/true", {},        std::nullopt,
                                      8u << 20,    64u << 10, std::chrono::seconds(30)};
  Samples samples(state);
  for (auto _ : state)
    samples.time([&] {
      if (!kelvo::platform::run_capped(reactor, spec)) state.SkipWithError("true did not run");
    });
}
BENCHMARK(BM_RunCappedTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

using kelvo::process_testing::Child;
namespace media = kelvo::platform::media;

// A private bus with fake players under the vlc and spotify names; the
// spotify one may answer nothing at all.
class MediaBench {
 public:
  explicit MediaBench(bool spotify_hangs = false) {
    if (bus_.address().empty()) return;
    start("vlc", {"--title", "Song", "--artist", "A", "--artist", "B", "--length", "180000000"});
    if (spotify_hangs)
      start("spotify", {"--hang"});
    else
      start("spotify", {"--status", "Paused", "--title", "Other", "--position", "5000000"});
  }
  bool ready() const { return !bus_.address().empty() && ready_; }
  const std::string& address() const { return bus_.address(); }

 private:
  void start(const std::string& name, std::vector<std::string> options) {
    options.insert(options.begin(),
                   {KELVO_FAKE_MPRIS_PLAYER, "--address", bus_.address(), "--name", name});
    players_.push_back(std::make_unique<Child>("/usr/bin/python3", options,
                                               std::vector<std::string>{"PATH=/usr/bin:/bin"}));
    ready_ = players_.back()->read_line(std::chrono::seconds(10)) == "ready" && ready_;
  }
  kelvo::testing::PrivateDbus bus_;
  std::vector<std::unique_ptr<Child>> players_;
  bool ready_ = true;
};

void BM_MediaListSessionsTwoPlayers(benchmark::State& state) {
  MediaBench bench;
  if (!bench.ready()) {
    state.SkipWithError("no private bus or fake players");
    return;
  }
  media::MediaPlayers players(bench.address(), nullptr);
  if (players.list_sessions().size() != 2) state.SkipWithError("two sessions expected");
  Samples samples(state);
  for (auto _ : state) samples.time([&] { benchmark::DoNotOptimize(players.list_sessions()); });
}
BENCHMARK(BM_MediaListSessionsTwoPlayers)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The peer: playerctl's own listing of both players' metadata.
void BM_PlayerctlMetadataTwoPlayers(benchmark::State& state) {
  MediaBench bench;
  if (!bench.ready()) {
    state.SkipWithError("no private bus or fake players");
    return;
  }
  const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bench.address() +
                              "' /usr/bin/playerctl -a metadata > /dev/null 2>&1";
  Samples samples(state);
  for (auto _ : state)
    samples.time([&] {
      if (std::system(command.c_str()) != 0) state.SkipWithError("playerctl failed");
    });
}
BENCHMARK(BM_PlayerctlMetadataTwoPlayers)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Sessions listed though one player never answers: its call times out alone.
void BM_MediaListSessionsOneHung(benchmark::State& state) {
  MediaBench bench(true);
  if (!bench.ready()) {
    state.SkipWithError("no private bus or fake players");
    return;
  }
  media::MediaPlayers players(bench.address(), nullptr);
  Samples samples(state);
  for (auto _ : state) samples.time([&] { benchmark::DoNotOptimize(players.list_sessions()); });
}
BENCHMARK(BM_MediaListSessionsOneHung)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
