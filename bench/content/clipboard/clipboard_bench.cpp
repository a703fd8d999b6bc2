// Clipboard history figures: search latency percentiles over 50,000 entries
// (the index beside the plain FTS5 statement it replaces), capture cost by
// table size, the start-up fill and the index's memory, and markup stripping;
// redaction beside secretlint is in redact_bench.cpp. The database lives in
// $KELVO_BENCH_DIR (default the temporary directory); its file system is
// reported as "data_fs".

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "corpus.h"
#include "kelvo/secret_detection/secret_detection.h"
#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/clipboard_markup.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/prefix_index.h"

namespace kelvo::clipboard_bench {
namespace {

namespace store = storage::clipboard;
constexpr double kNow = 1'800'000'000'000.0;

const std::array<std::uint8_t, 32>& key_bytes() {
  static const std::array<std::uint8_t, 32> key = [] {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = std::uint8_t(i + 11);
    return k;
  }();
  return key;
}
store::DataKeyView key() { return store::DataKeyView(key_bytes()); }

std::filesystem::path bench_dir() {
  const char* dir = std::getenv("KELVO_BENCH_DIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

std::string fs_name(const std::filesystem::path& dir) {
  struct statfs info {};
  if (::statfs(dir.c_str(), &info) != 0) return "unknown";
  static const std::map<long, std::string> kNames = {{0xEF53, "ext4"},
                                                     {0x01021994, "tmpfs"},
                                                     {0x9123683E, "btrfs"},
                                                     {0x58465342, "xfs"},
                                                     {0x794C7630, "overlayfs"}};
  auto it = kNames.find(long(info.f_type));
  return it == kNames.end() ? "0x" + std::to_string(info.f_type) : it->second;
}

// One database of `rows` generated entries and its filled index, built once per size.
struct History {
  std::filesystem::path dir;
  std::optional<storage::DataStore> data;
  std::shared_ptr<store::ClipboardFts> fts;

  explicit History(std::size_t rows) {
    dir = bench_dir() / ("kelvo-clipboard-bench-" + std::to_string(rows));
    std::filesystem::remove_all(dir);
    data.emplace(*storage::DataStore::initialize(dir));
    auto c = data->conn();
    if (!(**c).execute_batch("BEGIN")) std::abort();
    for (const auto& item : make_corpus(rows, kNow - 60'000))
      static_cast<void>(store::add_item_with_hash(
          **c, item, store::compute_content_hash(item.type, item.content, item.id, key()), key()));
    if (!(**c).execute_batch("COMMIT")) std::abort();
    fts = *store::ClipboardFts::new_in_memory();
    static_cast<void>(store::rebuild_from_disk(**c, *fts, key()));
    fts->mark_ready();
  }
  ~History() { std::filesystem::remove_all(dir); }
};

History& history(std::size_t rows) {
  static std::map<std::size_t, std::unique_ptr<History>> built;
  auto& slot = built[rows];
  if (!slot) slot = std::make_unique<History>(rows);
  return *slot;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Times each iteration and reports the 50th and 99th percentile and the
// maximum in ms, of wall time and of the thread's CPU time: on a loaded
// machine the wall time's tail is mostly waiting for a core, the CPU time's
// is the work's own.
template <class F>
void percentiles(benchmark::State& state, F work) {
  std::vector<double> ms, cpu;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    work();
    cpu.push_back(thread_cpu_ms() - cpu_start);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  auto at = [](std::vector<double>& values, std::size_t percent) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
  };
  state.counters["p50_ms"] = at(ms, 50);
  state.counters["p99_ms"] = at(ms, 99);
  state.counters["max_ms"] = ms.back();
  state.counters["cpu_p50_ms"] = at(cpu, 50);
  state.counters["cpu_p99_ms"] = at(cpu, 99);
}

const std::vector<std::string> kQueries = {"m", "me", "mee", "meet", "meeting budget"};

// The plain statement over an FTS5 table declared as the index's and filled
// with the same 50,000 entries.
struct PlainIndex {
  sqlite3* db = nullptr;
  sqlite3_stmt* search = nullptr;

  double memory_mib = 0;

  PlainIndex() {
    const auto before = sqlite3_memory_used();
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "PRAGMA temp_store=MEMORY;"
                 "CREATE VIRTUAL TABLE fts_clipboard USING fts5(clip_id UNINDEXED, preview, "
                 "content, source_app, custom_title, prefix='2 3', tokenize='unicode61 "
                 "remove_diacritics 2'); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO fts_clipboard(rowid, clip_id, preview, content, source_app, "
                       "custom_title) VALUES (?1, ?2, ?3, ?4, ?5, '')",
                       -1, &insert, nullptr);
    for (const auto& item : make_corpus(50'000, kNow - 60'000)) {
      const auto app = store::extract_source_app_text(item.source_app);
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, store::rowid_for(item.id));
      sqlite3_bind_text(insert, 2, item.id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, item.preview->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, item.content->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, app.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    memory_mib = double(sqlite3_memory_used() - before) / (1024.0 * 1024.0);
    sqlite3_prepare_v2(db,
                       "SELECT clip_id, snippet(fts_clipboard, -1, char(1), char(2), '…', 12) "
                       "FROM fts_clipboard WHERE fts_clipboard MATCH ?1 ORDER BY "
                       "bm25(fts_clipboard), rowid LIMIT 50",
                       -1, &search, nullptr);
  }
  ~PlainIndex() {
    sqlite3_finalize(search);
    sqlite3_close(db);
  }
  std::size_t run(const std::string& query) {
    std::string expression;
    for (const auto& token : storage::PrefixIndex::tokenize(query))
      expression += (expression.empty() ? "\"" : " \"") + token + "\"*";
    sqlite3_reset(search);
    sqlite3_bind_text(search, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
    std::size_t rows = 0;
    while (sqlite3_step(search) == SQLITE_ROW) ++rows;
    return rows;
  }
};

void BM_ClipboardSearch(benchmark::State& state) {
  auto& h = history(50'000);
  auto c = h.data->conn();
  const auto& query = kQueries[std::size_t(state.range(0))];
  std::optional<store::ClipboardFilter> filter;
  if (state.range(1)) filter = store::ClipboardFilter{"text", {}, {}, {}};
  state.SetLabel(query + (filter ? " +filter" : ""));
  percentiles(state, [&] {
    auto result = store::search(**c, *h.fts, query, 50, key(), filter);
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_ClipboardSearch)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// The index's share of a search: ranked hits and their snippets, without
// loading the items.
void BM_ClipboardIndexSearch(benchmark::State& state) {
  auto& h = history(50'000);
  const auto& query = kQueries[std::size_t(state.range(0))];
  state.SetLabel(query);
  percentiles(state, [&] { benchmark::DoNotOptimize(h.fts->search_page(query, 50, 0)); });
}
BENCHMARK(BM_ClipboardIndexSearch)
    ->DenseRange(0, 4)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

void BM_ClipboardPlainStatement(benchmark::State& state) {
  static PlainIndex plain;
  const auto& query = kQueries[std::size_t(state.range(0))];
  state.SetLabel(query);
  state.counters["fts5_MiB"] = plain.memory_mib;
  percentiles(state, [&] { benchmark::DoNotOptimize(plain.run(query)); });
}
BENCHMARK(BM_ClipboardPlainStatement)
    ->DenseRange(0, 4)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

void BM_ClipboardCapture(benchmark::State& state) {
  auto& h = history(std::size_t(state.range(0)));
  auto c = h.data->conn();
  static const bool named = (benchmark::AddCustomContext("data_fs", fs_name(bench_dir())), true);
  static_cast<void>(named);
  std::size_t n = 0;
  percentiles(state, [&] {
    auto raw = "copied AKIAIOSFODNN7EXAMPLE text number " + std::to_string(n++);
    auto redacted = secret_detection::redact(raw);
    store::ClipboardItem item;
    item.id = "capture-" + std::to_string(n);
    item.type = "text";
    item.content = redacted.content;
    item.preview = redacted.content;
    item.redacted_kinds = redacted.kinds;
    item.created_at = kNow;
    auto result =
        store::record_capture_with_fts(**c, item, nullptr, key(), *h.fts, std::nullopt, kNow);
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_ClipboardCapture)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);

// The index's share of a capture: one entry written into the filled index.
void BM_ClipboardIndexUpdate(benchmark::State& state) {
  auto& h = history(std::size_t(state.range(0)));
  std::size_t n = 0;
  percentiles(state, [&] {
    auto id = "update-" + std::to_string(n++);
    benchmark::DoNotOptimize(h.fts->upsert_full(
        id, std::string("copied text number ") + id,
        "copied [REDACTED] text number " + std::to_string(n), std::string("Terminal"), {}));
  });
}
BENCHMARK(BM_ClipboardIndexUpdate)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

void BM_ClipboardColdFill(benchmark::State& state) {
  auto& h = history(50'000);
  auto c = h.data->conn();
  // CPU time of all the fill's threads: the wall time on an idle machine is
  // about this over the number of fill threads, plus the serial read.
  auto process_cpu_ms = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
  };
  double cpu_ms = 0;
  int fills = 0;
  for (auto _ : state) {
    const double cpu_before = process_cpu_ms();
    auto fts = *store::ClipboardFts::new_in_memory();
    static_cast<void>(store::rebuild_from_disk(**c, *fts, key()));
    fts->mark_ready();
    state.PauseTiming();
    cpu_ms += process_cpu_ms() - cpu_before;
    state.counters["fill_cpu_ms"] = cpu_ms / ++fills;
    state.counters["index_MiB"] = double(fts->memory_bytes()) / (1024.0 * 1024.0);
    state.counters["entries"] = double(fts->size());
    fts.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClipboardColdFill)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StripMarkup(benchmark::State& state) {
  std::string markup;
  const bool html = state.range(0) == 0;
  const std::string unit = html ? "<p style=\"x\"><b>Hello</b>&nbsp;world &amp; more&#169;</p>\n"
                                : "{\\f0\\fs24 Hello\\par caf\\'e9 \\u8364? world}\n";
  while (markup.size() < 10'000'000) markup += unit;
  state.SetLabel(html ? "strip_html 10 MB" : "strip_rtf 10 MB");
  for (auto _ : state)
    benchmark::DoNotOptimize(html ? store::strip_html(markup) : store::strip_rtf(markup));
}
BENCHMARK(BM_StripMarkup)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::clipboard_bench

BENCHMARK_MAIN();
