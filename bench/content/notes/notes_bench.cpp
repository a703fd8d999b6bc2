// Notes figures over 10,000 generated notes: "note_search" percentiles for
// prefixes of one to four letters beside the plain FTS5 statement on the same
// texts, backlinks and find-by-title, and a cold start that fills the notes
// index and a 50,000-entry clipboard index side by side. The database lives in
// $KELVO_BENCH_DIR (default the temporary directory).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "corpus.h"
#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"

namespace kelvo::notes_bench {
namespace {

namespace notes = storage::notes;
constexpr std::size_t kNotes = 10'000;
constexpr std::size_t kClipboardEntries = 50'000;
constexpr double kNow = 1'800'000'000'000.0;
const std::array<const char*, 4> kQueries = {"m", "me", "mee", "meet"};

std::span<const std::uint8_t, 32> key() {
  static const std::array<std::uint8_t, 32> bytes = [] {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = std::uint8_t(i + 3);
    return k;
  }();
  return bytes;
}

std::filesystem::path bench_dir() {
  const char* dir = std::getenv("KELVO_BENCH_DIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// Meeting notes, lists, journals and link-heavy pages of realistic lengths.
std::vector<notes::Note> make_notes(std::size_t count) {
  static const std::vector<std::string> kWords = {
      "meeting", "budget",  "project", "review",  "plan",      "garden", "recipe", "travel",
      "notes",   "ideas",   "weekly",  "monday",  "call",      "client", "design", "draft",
      "memo",    "metrics", "mentor",  "message", "milestone", "music",  "market", "invoice",
      "café",    "naïve",   "résumé",  "e-mail",  "v1.2",      "東京",   "会议",   "données"};
  std::mt19937 random(42);
  auto word = [&] { return kWords[random() % kWords.size()]; };
  std::vector<notes::Note> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    notes::Note note;
    note.id = "note-" + std::to_string(i);
    note.title = word() + " " + word() + " " + std::to_string(i);
    const std::size_t words = 10 + random() % 300;
    for (std::size_t w = 0; w < words; ++w) {
      note.body += (w % 12 == 11) ? "\n" : " ";
      note.body += word();
      if (random() % 40 == 0)
        note.body += " [[" + out[random() % std::max<std::size_t>(1, i)].title + "]]";
    }
    note.created_at = kNow - double(count - i) * 60'000;
    note.updated_at = note.created_at;
    note.pinned = i % 97 == 0;
    out.push_back(std::move(note));
  }
  return out;
}

struct Library {
  std::filesystem::path dir = bench_dir() / "kelvo-notes-bench";
  std::optional<storage::DataStore> data;
  std::shared_ptr<notes::NotesFts> fts;
  sqlite3* plain = nullptr;  // the plain FTS5 table with the same rows

  Library() {
    std::filesystem::remove_all(dir);
    data.emplace(*storage::DataStore::initialize(dir));
    auto c = data->conn();
    const auto corpus = make_notes(kNotes);
    static_cast<void>((**c).execute_batch("BEGIN"));
    for (const auto& note : corpus) static_cast<void>(notes::upsert(**c, note, key()));
    static_cast<void>((**c).execute_batch("COMMIT"));
    fts = *notes::NotesFts::new_in_memory();
    static_cast<void>(notes::rebuild_from_disk(**c, *fts, key()));
    fts->mark_ready();

    sqlite3_open(":memory:", &plain);
    sqlite3_exec(plain,
                 "CREATE VIRTUAL TABLE fts_notes USING fts5(note_id UNINDEXED, title, body, "
                 "prefix='2 3', tokenize='unicode61 remove_diacritics 2'); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(plain, "INSERT INTO fts_notes(rowid, note_id, title, body) VALUES (?,?,?,?)",
                       -1, &insert, nullptr);
    for (const auto& note : corpus) {
      sqlite3_bind_int64(insert, 1, storage::clipboard::rowid_for(note.id));
      sqlite3_bind_text(insert, 2, note.id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, note.title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, note.body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(plain, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~Library() {
    sqlite3_close(plain);
    std::filesystem::remove_all(dir);
  }
};

Library& library() {
  static Library built;
  return built;
}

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

void BM_NoteSearch(benchmark::State& state) {
  auto& lib = library();
  auto c = lib.data->conn();
  const std::string query = kQueries[std::size_t(state.range(0))];
  state.SetLabel(query);
  percentiles(state,
              [&] { benchmark::DoNotOptimize(notes::search(**c, *lib.fts, query, 50, key())); });
}
BENCHMARK(BM_NoteSearch)->DenseRange(0, 3)->Iterations(200)->Unit(benchmark::kMillisecond);

// The plain statement on the same rows: ids only, no note loaded.
void BM_PlainFts5(benchmark::State& state) {
  auto& lib = library();
  const std::string expression = std::string("\"") + kQueries[std::size_t(state.range(0))] + "\"*";
  state.SetLabel(expression);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(lib.plain,
                     "SELECT note_id FROM fts_notes WHERE fts_notes MATCH ?1 ORDER BY "
                     "bm25(fts_notes), rowid LIMIT 50",
                     -1, &statement, nullptr);
  percentiles(state, [&] {
    sqlite3_bind_text(statement, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
    sqlite3_reset(statement);
  });
  sqlite3_finalize(statement);
}
BENCHMARK(BM_PlainFts5)->DenseRange(0, 3)->Iterations(200)->Unit(benchmark::kMillisecond);

// As "note_backlinks" and "note_find" answer: through the index's cache
// (argument 1), beside the plain forms that decrypt every note (argument 0).
void BM_Backlinks(benchmark::State& state) {
  auto& lib = library();
  auto c = lib.data->conn();
  const bool cached = state.range(0) == 1;
  state.SetLabel(cached ? "cached" : "plain");
  percentiles(state, [&] {
    benchmark::DoNotOptimize(cached ? notes::backlinks(**c, "note-5000", key(), *lib.fts)
                                    : notes::backlinks(**c, "note-5000", key()));
  });
}
BENCHMARK(BM_Backlinks)->DenseRange(0, 1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FindByTitle(benchmark::State& state) {
  auto& lib = library();
  auto c = lib.data->conn();
  const bool cached = state.range(0) == 1;
  state.SetLabel(cached ? "cached" : "plain");
  percentiles(state, [&] {
    benchmark::DoNotOptimize(
        cached ? notes::get_by_id_or_title(**c, "  NO SUCH TITLE ", key(), *lib.fts)
               : notes::get_by_id_or_title(**c, "  NO SUCH TITLE ", key()));
  });
}
BENCHMARK(BM_FindByTitle)->DenseRange(0, 1)->Iterations(20)->Unit(benchmark::kMillisecond);

// The notes fill alone, from opening the database, before the clipboard rows exist.
void BM_NotesFill(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto data = *storage::DataStore::initialize(lib.dir);
    auto c = data.conn();
    auto fts = *notes::NotesFts::new_in_memory();
    static_cast<void>(notes::rebuild_from_disk(**c, *fts, key()));
    state.counters["notes_fill_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_NotesFill)->Iterations(1)->Unit(benchmark::kMillisecond);

// Both start-up fills at once, as init_fts runs them, from opening the database.
void BM_ColdStartFills(benchmark::State& state) {
  auto& lib = library();
  {
    auto c = lib.data->conn();
    static_cast<void>((**c).execute_batch("BEGIN"));
    for (const auto& item : clipboard_bench::make_corpus(kClipboardEntries, kNow - 60'000))
      static_cast<void>(storage::clipboard::add_item_with_hash(
          **c, item,
          storage::clipboard::compute_content_hash(item.type, item.content, item.id, key()),
          key()));
    static_cast<void>((**c).execute_batch("COMMIT"));
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto data = *storage::DataStore::initialize(lib.dir);
    double notes_ms = 0, clipboard_ms = 0;
    std::thread notes_fill([&] {
      auto c = data.conn();
      auto fts = *notes::NotesFts::new_in_memory();
      static_cast<void>(notes::rebuild_from_disk(**c, *fts, key()));
      notes_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
    });
    std::thread clipboard_fill([&] {
      auto c = data.conn();
      auto fts = *storage::clipboard::ClipboardFts::new_in_memory();
      static_cast<void>(storage::clipboard::rebuild_from_disk(**c, *fts, key()));
      clipboard_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    });
    notes_fill.join();
    clipboard_fill.join();
    state.counters["notes_fill_ms"] = notes_ms;
    state.counters["clipboard_fill_ms"] = clipboard_ms;
  }
}
BENCHMARK(BM_ColdStartFills)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::notes_bench

BENCHMARK_MAIN();
