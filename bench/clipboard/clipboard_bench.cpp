// Clipboard history figures: search latency percentiles over 50,000 entries,
// capture cost by table size, the start-up fill, redaction and markup
// stripping. The database lives in $KELVO_BENCH_DIR (default the temporary
// directory); its file system is reported as "data_fs".

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/vfs.h>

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
    (**c).execute_batch("BEGIN");
    for (const auto& item : make_corpus(rows, kNow - 60'000))
      static_cast<void>(store::add_item_with_hash(
          **c, item, store::compute_content_hash(item.type, item.content, item.id, key()), key()));
    (**c).execute_batch("COMMIT");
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

// Times each iteration and reports the 50th and 99th percentile in ms.
template <class F>
void percentiles(benchmark::State& state, F work) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

const std::vector<std::string> kQueries = {"m", "me", "mee", "meet", "meeting budget"};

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
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

void BM_ClipboardColdFill(benchmark::State& state) {
  auto& h = history(50'000);
  auto c = h.data->conn();
  for (auto _ : state) {
    const auto before = sqlite3_memory_used();
    auto fts = *store::ClipboardFts::new_in_memory();
    static_cast<void>(store::rebuild_from_disk(**c, *fts, key()));
    state.counters["index_MiB"] = double(sqlite3_memory_used() - before) / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_ClipboardColdFill)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Redact(benchmark::State& state) {
  std::string text;
  if (state.range(0) == 0) {
    text = ordinary_text(1 << 20);
    state.SetLabel("ordinary 1 MiB");
  } else if (state.range(0) == 1) {
    while (text.size() < (1u << 20) - 40) text += "-----BEGIN RSA PRIVATE KEY-----\n";
    state.SetLabel("headers without an end");
  } else {
    text = std::string((1 << 20) - 1, '4');
    state.SetLabel("one digit run");
  }
  for (auto _ : state) benchmark::DoNotOptimize(secret_detection::redact(text));
}
BENCHMARK(BM_Redact)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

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
