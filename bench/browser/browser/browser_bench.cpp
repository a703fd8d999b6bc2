// History search over one Chrome profile whose History holds 200,000 pages
// (about 80 MB), on $KELVO_BENCH_DIR (default /dev/shm): cold (a copy),
// warm (the cached copy) and after a write between calls, with limit 50 and
// without; beside them the sqlite3 shell running the same statement on the
// copy and cp of the database's files. Then the bookmarks of a 10,000-entry
// Bookmarks file, a 100 MB one and discovery. Percentiles and the CPU time
// per call (this process and its children) are counters, in milliseconds.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery.h"
#include "kelvo/base/clock.h"
#include "kelvo/browser/browser_service.h"
#include "kelvo/browser_readers/readers.h"
#include "kelvo/browser_readers/snapshot_cache.h"

namespace kelvo::browser_bench {
namespace {

using namespace std::chrono_literals;
// Builds a throwaway browser home on first use and measures calls against it. The benchmarks share
// that home and hand percentiles() a preparation step, which stays out of the samples, and the
// call to sample. Those that need a SnapshotCache make their own over the same snapshots
// directory, with a manual clock that only the cold search moves. A failed search or bookmark read
// aborts the process, so it can't pass for a fast one.
constexpr int kPages = 200'000;
// Also the count BM_ListBookmarks expects back, so the fixture and the check change together.
constexpr int kBookmarks = 10'000;
constexpr std::int64_t kOffset = 11'644'473'600'000'000;

std::filesystem::path bench_dir() {
  const char* dir = std::getenv("KELVO_BENCH_DIR");
  // An empty variable counts as unset. The default is memory-backed on Linux, which keeps disk
  // speed out of the figures.
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/dev/shm");
}

// Blocks until the command has ended, so the child's CPU time is already in RUSAGE_CHILDREN when
// percentiles() takes its second reading.
int shell(const std::string& command) { return std::system(command.c_str()); }

struct Home {
  // Must stay the first member: the initializers below derive their paths from it, and members are
  // initialized in declaration order.
  std::filesystem::path root = bench_dir() / "kelvo-browser-bench";
  browser::BrowserHome home{root / "home", root / "home/.config"};
  std::filesystem::path profile = root / "home/.config/google-chrome/Default";
  std::filesystem::path history = profile / "History";

  Home() {
    // Clears what a run that ended without the destructor, for instance through abort(), left
    // behind.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(profile);
    // Pages of a few hundred bytes each, as a browser keeps them.
    const std::string sql =
        "CREATE TABLE urls(id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, "
        "visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL, "
        "last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);"
        "CREATE INDEX urls_url_index ON urls (url);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kPages) +
        ") INSERT INTO urls(url, title, visit_count, last_visit_time, hidden) SELECT "
        "'https://site' || (i % 997) || '.example/' || hex(randomblob(60)) || '/page' || i, "
        "'Page ' || i || ' about ' || substr('gardening cooking travel music finance', 1 + i % 30, "
        "12) "
        "|| ' ' || hex(randomblob(30)), i % 50, " +
        std::to_string(kOffset) + " + 1000000000000000 + i * 1000000, i % 97 = 0 FROM n;";
    // In these rows a title holds a 12-character window of the word list starting at 1 + i % 30.
    // "cooking" sits at characters 11 to 17, so it is whole for starts 6 to 11, that is 6 of 30
    // rows: about 40,000 titles match the search, less the hidden ones. The URLs never match, and
    // last_visit_time rises with i, so the result order has no ties.
    std::ofstream(root / "make.sql") << sql;
    // The sqlite3 program has to be on the PATH, here and in the benchmarks that write to or query
    // the database through the shell.
    shell("sqlite3 '" + history.string() + "' < '" + (root / "make.sql").string() + "'");
    std::string bookmarks =
        R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[)";
    // The comma goes before each entry but the first, since JSON allows none after the last. The
    // "other" folder stays empty, so the bar alone makes up the expected count.
    for (int i = 0; i < kBookmarks; ++i) {
      bookmarks += (i ? "," : "") + std::string(R"({"type":"url","id":")") + std::to_string(i) +
                   R"(","name":"Bookmark )" + std::to_string(i) + R"(","url":"https://b.example/)" +
                   std::to_string(i) + R"(","date_added":"13300000000000000"})";
    }
    bookmarks += R"(]},"other":{"type":"folder","name":"Other","children":[]}}})";
    std::ofstream(profile / "Bookmarks") << bookmarks;
  }
  ~Home() { std::filesystem::remove_all(root); }
};

Home& home() {
  // Made once, at the first call, and removed at normal process exit; the benchmarks in between
  // see the same files, including the writes of BM_SearchHistoryAfterWrite.
  static Home instance;
  return instance;
}

// CPU time of this process and of the children it waited for (the shell
// and cp run as children), in milliseconds.
double cpu_ms() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    // User and system time both count: 1 s and 500,000 us give 1000 + 500 = 1500 ms.
    for (const timeval& time : {usage.ru_utime, usage.ru_stime})
      total += static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
  }
  return total;
}

// Runs `call` once per iteration and reports p50 and p99 of the wall time and
// the mean CPU time per call, in milliseconds.
void percentiles(benchmark::State& state, const std::function<void()>& before,
                 const std::function<void()>& call) {
  std::vector<double> samples;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before();
    state.ResumeTiming();
    // Read after before() has run, so the CPU time of preparation, such as the sqlite3 write or
    // emptying the cp target, isn't charged to the call.
    const double cpu_start = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    call();
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    cpu += cpu_ms() - cpu_start;
  }
  // The indexes below need sorted samples and at least one of them. With 20 samples p50 is index
  // 10 and p99 is index 19, the slowest; up to 100 samples p99 is the maximum. With 1000 it is
  // index 990, which leaves nine slower ones out.
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["cpu_ms"] = cpu / static_cast<double>(samples.size());
}

std::optional<std::uint32_t> limit_of(const benchmark::State& state) {
  // Argument 0 stands for no limit, as a benchmark argument is a plain integer and can't be
  // absent.
  if (state.range(0) == 0) return std::nullopt;
  return static_cast<std::uint32_t>(state.range(0));
}

void search(browser_readers::SnapshotCache& cache, std::optional<std::uint32_t> limit) {
  // The service is made anew for each call; what carries over between calls is the cache passed
  // in.
  auto found = browser::BrowserService(home().home, cache).search_history("cooking", {}, limit);
  if (!found) std::abort();
  benchmark::DoNotOptimize(found);
}

void BM_SearchHistoryCold(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  browser_readers::SnapshotCache cache(home().root / "snapshots", clock);
  // Moving the clock 45 s before each call ages the copy left by the call before, so that it is
  // not reused. This step is what separates the cold case from the warm one.
  percentiles(
      state, [&] { clock->advance(45s); }, [&] { search(cache, limit_of(state)); });
}

void BM_SearchHistoryWarm(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  browser_readers::SnapshotCache cache(home().root / "snapshots", clock);
  // Fills the cache outside the samples. The clock then stands still, so the copy doesn't age
  // however long the run takes.
  search(cache, limit_of(state));
  percentiles(
      state, [] {}, [&] { search(cache, limit_of(state)); });
}

void BM_SearchHistoryAfterWrite(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  browser_readers::SnapshotCache cache(home().root / "snapshots", clock);
  int visit = 0;
  // The clock is not moved here, so only the changed database can tell the cache that its copy is
  // out of date. Each round updates another row (id 1, 2, 3 and so on), and visit_count affects
  // neither which pages match nor their order.
  percentiles(
      state,
      [&] {
        shell("sqlite3 '" + home().history.string() +
              "' \"UPDATE urls SET visit_count = visit_count + 1 WHERE id = " +
              std::to_string(++visit) + "\"");
      },
      [&] { search(cache, limit_of(state)); });
}

// The same statement in the shell on a copy (its lower() agrees on these ASCII rows).
void BM_SqliteShellOnTheCopy(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  browser_readers::SnapshotCache cache(home().root / "snapshots", clock);
  // Held until the function returns, since the command below reads the file at its path.
  auto copy = cache.copy_for_read(home().history);
  if (!copy) std::abort();
  const std::string limit = state.range(0) ? " LIMIT " + std::to_string(state.range(0)) : "";
  // The four backslashes reach sh as two, and inside its double quotes sh turns them into one, the
  // single character that ESCAPE requires. The samples include starting sh and sqlite3.
  const std::string command =
      "sqlite3 -readonly '" + (*copy)->path().string() +
      "' \"SELECT url, title, visit_count, last_visit_time FROM urls WHERE (lower(url) LIKE "
      "'%cooking%' ESCAPE '\\\\' OR lower(title) LIKE '%cooking%' ESCAPE '\\\\') AND hidden = 0 "
      "ORDER BY last_visit_time DESC" +
      limit + "\" > /dev/null";
  percentiles(
      state, [] {}, [&] { shell(command); });
}

void BM_CopyFilesWithCp(benchmark::State& state) {
  const auto target = home().root / "cp-target";
  percentiles(
      state,
      [&] {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
      },
      [&] { shell("cp '" + home().history.string() + "'* '" + target.string() + "/'"); });
}

void BM_ListBookmarks(benchmark::State& state) {
  browser_readers::SnapshotCache cache(home().root / "snapshots", std::make_shared<ManualClock>());
  percentiles(
      state, [] {},
      [&] {
        auto listed = browser::BrowserService(home().home, cache).list_bookmarks({});
        if (!listed || listed->size() != kBookmarks) std::abort();
      });
}

// A Bookmarks file of 100 MB (100,000 bookmarks of 1 kB) read by the reader
// alone; peak_rss_mb is the process's high-water mark after it.
void BM_ReadBookmarks100MB(benchmark::State& state) {
  // The inner block closes the stream, so the whole file is written before the first read. An
  // entry is about 1,030 bytes: 960 of filler and some 70 of JSON and digits.
  const auto file = home().root / "Bookmarks-100MB";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[)";
    const std::string filler(960, 'x');
    for (int i = 0; i < 100'000; ++i) {
      out << (i ? "," : "") << R"({"type":"url","id":")" << i << R"(","name":"B)" << i
          << R"(","url":"https://b.test/)" << filler << i << R"("})";
    }
    out << R"(]},"other":{"type":"folder","name":"Other"}}})";
  }
  const browser_types::BrowserId chrome{browser_types::BrowserFamily::Chromium, "chrome",
                                        "Default"};
  percentiles(
      state, [] {},
      [&] {
        auto read = browser_readers::chromium::read_bookmarks_file(file, chrome);
        if (!read || read->size() != 100'000) std::abort();
      });
  // Linux gives ru_maxrss in KiB, hence the division to MiB. The mark never falls, so benchmarks
  // run earlier in the same process can raise it; run this one alone for its own figure.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::filesystem::remove(file);
}

void BM_ListAvailableBrowsers(benchmark::State& state) {
  percentiles(
      state, [] {}, [&] { benchmark::DoNotOptimize(browser::BrowserScanner(home().home).scan()); });
}

// Real time is used because the library's default, this process's CPU time, would miss work done
// in child processes and waits on files. The fixed iteration counts also set how many samples the
// percentiles rest on.
BENCHMARK(BM_SearchHistoryCold)
    ->Arg(50)
    ->Arg(0)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchHistoryWarm)
    ->Arg(50)
    ->Arg(0)
    ->Iterations(50)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchHistoryAfterWrite)
    ->Arg(50)
    ->Arg(0)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteShellOnTheCopy)
    ->Arg(50)
    ->Arg(0)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFilesWithCp)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBookmarks)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBookmarks100MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
// The unit changes only the library's own time columns; the counters from percentiles() stay in
// milliseconds.
BENCHMARK(BM_ListAvailableBrowsers)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::browser_bench
