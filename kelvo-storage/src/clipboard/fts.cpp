#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <thread>
#include <unordered_map>

#include "kelvo/base/utf8.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/crypto/cipher.h"
#include "rows.h"

namespace kelvo::storage::clipboard {

namespace {

StorageError db_error(std::string_view prefix, const SqliteError& error) {
  return database_error(prefix, error);
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// SipHash-1-3 with the key (0, 0).
std::uint64_t siphash13_zero_key(std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int j = 7; j >= 0; --j) m = (m << 8) | bytes[i + std::size_t(j)];
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = std::uint64_t(n & 0xff) << 56;
  for (std::size_t j = 0; i + j < n; ++j) last |= std::uint64_t(bytes[i + j]) << (8 * j);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string_view or_empty(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

}  // namespace

std::int64_t rowid_for(std::string_view id) {
  return static_cast<std::int64_t>(siphash13_zero_key(id));
}

namespace {

std::vector<std::string> columns_of(const std::optional<std::string>& preview,
                                    const std::optional<std::string>& content,
                                    const std::optional<std::string>& source_app_text,
                                    const std::optional<std::string>& custom_title) {
  return {std::string(or_empty(preview)), std::string(or_empty(content)),
          std::string(or_empty(source_app_text)), std::string(or_empty(custom_title))};
}

std::vector<std::string> columns_of(ClipboardFts::FillEntry&& entry) {
  std::vector<std::string> columns;
  columns.reserve(4);
  for (auto* text : {&entry.preview, &entry.content, &entry.source_app_text, &entry.custom_title})
    columns.push_back(*text ? std::move(**text) : std::string());
  return columns;
}

std::size_t as_count(std::int64_t value) {
  return value < 0 ? std::numeric_limits<std::size_t>::max() : std::size_t(value);
}

const PrefixIndex::SnippetStyle kSnippetStyle{"\x01", "\x02", "\u2026", 12};

}  // namespace

Result<std::shared_ptr<ClipboardFts>> ClipboardFts::new_in_memory() {
  try {
    // Reaches SQLite's tokenizer once, so that a build without FTS5 fails here.
    static_cast<void>(PrefixIndex::tokenize("a"));
  } catch (const std::exception& e) {
    return Unexpected(
        StorageError::database(std::string("Failed to open FTS memory DB: ") + e.what()));
  }
  return std::shared_ptr<ClipboardFts>(new ClipboardFts());
}

Result<void> ClipboardFts::upsert_full(std::string_view id,
                                       const std::optional<std::string>& preview,
                                       const std::optional<std::string>& content,
                                       const std::optional<std::string>& source_app_text,
                                       const std::optional<std::string>& custom_title) {
  index_.upsert(rowid_for(id), std::string(id),
                columns_of(preview, content, source_app_text, custom_title));
  return {};
}

Result<void> ClipboardFts::remove(std::string_view id) {
  index_.remove(rowid_for(id));
  return {};
}

Result<void> ClipboardFts::remove_many(const std::vector<std::string>& ids) {
  std::vector<std::int64_t> rowids;
  rowids.reserve(ids.size());
  for (const auto& id : ids) rowids.push_back(rowid_for(id));
  index_.remove_many(rowids);
  return {};
}

Result<std::vector<FtsHit>> ClipboardFts::search_page(std::string_view query, std::int64_t limit,
                                                      std::int64_t offset) {
  return search_page(query, limit, offset, nullptr);
}

Result<std::vector<FtsHit>> ClipboardFts::search_page(
    std::string_view query, std::int64_t limit, std::int64_t offset,
    const std::function<bool(std::string_view)>& accept) {
  PrefixIndex::SearchOptions options;
  options.snippet = &kSnippetStyle;
  if (accept) options.accept = [&](std::int64_t, std::string_view id) { return accept(id); };
  auto found = index_.search(query, as_count(limit), offset < 0 ? 0 : std::size_t(offset), options);
  std::vector<FtsHit> hits;
  hits.reserve(found.size());
  for (auto& hit : found) hits.push_back({std::move(hit.id), std::move(hit.snippet)});
  return hits;
}

namespace {

void add_to_batch(PrefixIndex::Batch& batch, ClipboardFts::FillEntry&& entry) {
  const auto rowid = rowid_for(entry.id);
  auto columns = columns_of(std::move(entry));
  batch.add(rowid, std::move(entry.id), std::move(columns));
}

}  // namespace

PrefixIndex::Batch ClipboardFts::make_fill_batch(std::vector<FillEntry> entries) {
  PrefixIndex::Batch batch;
  for (auto& entry : entries) add_to_batch(batch, std::move(entry));
  return batch;
}

void ClipboardFts::begin_fill() { index_.begin_fill(); }

void ClipboardFts::end_fill(std::vector<PrefixIndex::Batch> batches) {
  index_.end_fill(std::move(batches));
}

void ClipboardFts::cancel_fill() { index_.cancel_fill(); }

std::string extract_source_app_text(const std::optional<std::string>& source_app_json) {
  if (!source_app_json) return {};
  const auto app = nlohmann::json::parse(*source_app_json, nullptr, false);
  if (!app.is_object()) return {};
  std::string text;
  for (const char* key : {"name", "bundleId", "windowTitle"}) {
    auto it = app.find(key);
    if (it == app.end() || !it->is_string()) continue;
    const auto part = utf8::trim_white_space(it->get_ref<const std::string&>());
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

namespace {

using MissingHashes = std::vector<std::pair<std::string, ContentHash>>;

Result<void> write_back_hashes(Connection& connection, const MissingHashes& missing) {
  if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun)
    return Unexpected(db_error("FTS rebuild hash tx: ", begun.error()));
  auto rollback = [&](std::string_view prefix, const SqliteError& e) {
    static_cast<void>(connection.execute_batch("ROLLBACK"));
    return Unexpected(db_error(prefix, e));
  };
  {
    auto update = connection.prepare(
        "UPDATE clipboard_items SET content_hash = ?1 WHERE id = ?2 AND content_hash IS NULL");
    if (!update) return rollback("FTS rebuild hash prepare: ", update.error());
    for (const auto& [id, hash] : missing) {
      update->reset();
      for (auto bound : {update->bind(1, std::span<const std::uint8_t>(hash)),
                         update->bind(2, std::string_view(id))})
        if (!bound) return rollback("FTS rebuild hash row: ", bound.error());
      if (auto done = update->step(); !done)
        return rollback("FTS rebuild hash row: ", done.error());
    }
  }
  if (auto committed = connection.execute_batch("COMMIT"); !committed)
    return rollback("FTS rebuild hash commit: ", committed.error());
  return {};
}

}  // namespace

namespace {

struct StoredRow {
  std::string id, type;
  std::optional<std::string> content, preview, source_app, custom_title;
  bool has_hash = false;
};

struct FilledPart {
  PrefixIndex::Batch batch;
  MissingHashes missing;
};

// Decrypts rows and tokenises them into one lane's batch.
class LaneFiller {
 public:
  explicit LaneFiller(DataKeyView key) : key_(key) {}

  void add(std::vector<StoredRow> rows) {
    for (auto& row : rows) {
      auto content = decrypt_opt(row.content, key_);
      if (!row.has_hash)
        if (auto hash = compute_content_hash(row.type, content, row.id, key_))
          part_.missing.emplace_back(row.id, *hash);
      add_to_batch(part_.batch,
                   {std::move(row.id), decrypt_opt(row.preview, key_), std::move(content),
                    app_text(row.source_app), decrypt_opt(row.custom_title, key_)});
    }
  }
  FilledPart take() { return std::move(part_); }

 private:
  // Items come from a handful of applications: each one's JSON is read once.
  std::optional<std::string> app_text(const std::optional<std::string>& source_app) {
    if (!source_app) return std::string();
    auto it = app_texts_.find(*source_app);
    if (it == app_texts_.end())
      it = app_texts_.emplace(*source_app, extract_source_app_text(source_app)).first;
    return it->second;
  }

  DataKeyView key_;
  FilledPart part_;
  std::unordered_map<std::string, std::string> app_texts_;
};

// Decryption and tokenising dominate the fill; a few threads share them
// without crowding the rest of start-up.
std::size_t fill_threads(std::size_t rows) {
  constexpr std::size_t kMaxThreads = 6, kRowsPerThread = 2048;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(rows / kRowsPerThread, 1, std::min(kMaxThreads, cores));
}

// A few workers, each fed chunks of rows in turn while the reading goes on,
// so that decrypting and tokenising overlap the read. Each worker makes one
// batch of its chunks, in read order.
class FillWorkers {
 public:
  FillWorkers(std::size_t lanes, DataKeyView key) : lanes_(lanes) {
    for (auto& lane : lanes_) lane.worker = std::jthread([&lane, key] { work(lane, key); });
  }
  ~FillWorkers() { close(); }

  std::size_t size() const { return lanes_.size(); }

  void push(std::size_t lane_number, std::vector<StoredRow> chunk) {
    auto& lane = lanes_[lane_number];
    {
      std::lock_guard lock(lane.mutex);
      lane.chunks.push_back(std::move(chunk));
    }
    lane.ready.notify_one();
  }

  // Waits for every lane; rethrows the first worker's exception.
  std::vector<FilledPart> finish() {
    close();
    std::vector<FilledPart> parts;
    for (auto& lane : lanes_) {
      if (lane.failure) std::rethrow_exception(lane.failure);
      parts.push_back(std::move(lane.part));
    }
    return parts;
  }

 private:
  struct Lane {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::vector<StoredRow>> chunks;
    bool closed = false;
    FilledPart part;
    std::exception_ptr failure;
    std::jthread worker;
  };

  void close() {
    for (auto& lane : lanes_) {
      {
        std::lock_guard lock(lane.mutex);
        lane.closed = true;
      }
      lane.ready.notify_one();
    }
    for (auto& lane : lanes_)
      if (lane.worker.joinable()) lane.worker.join();
  }

  static void work(Lane& lane, DataKeyView key) {
    LaneFiller filler(key);
    while (true) {
      std::vector<StoredRow> chunk;
      {
        std::unique_lock lock(lane.mutex);
        lane.ready.wait(lock, [&] { return !lane.chunks.empty() || lane.closed; });
        if (lane.chunks.empty()) break;
        chunk = std::move(lane.chunks.front());
        lane.chunks.pop_front();
      }
      // After a failure the lane only drops what still comes.
      if (lane.failure) continue;
      try {
        filler.add(std::move(chunk));
      } catch (...) {
        lane.failure = std::current_exception();
      }
    }
    lane.part = filler.take();
  }

  std::vector<Lane> lanes_;
};

Result<std::size_t> count_rows(Connection& connection) {
  auto count = connection.prepare("SELECT count(*) FROM clipboard_items");
  if (!count) return Unexpected(db_error("FTS rebuild prepare: ", count.error()));
  auto row = count->step();
  if (!row) return Unexpected(db_error("FTS rebuild count: ", row.error()));
  return std::size_t(std::max<std::int64_t>(0, *row ? count->column_int64(0) : 0));
}

}  // namespace

Result<std::optional<StorageError>> rebuild_from_disk(Connection& connection, ClipboardFts& fts,
                                                      DataKeyView key) {
  // From here on, what the store writes to the index is newer than what
  // the fill reads.
  fts.begin_fill();
  bool installed = false;
  struct FillEnd {
    ClipboardFts& fts;
    const bool& installed;
    ~FillEnd() {
      if (!installed) fts.cancel_fill();
    }
  } fill_end{fts, installed};
  // The count, cheap next to the read, sizes the workers up front.
  auto expected = count_rows(connection);
  if (!expected) return Unexpected(std::move(expected).error());
  constexpr std::size_t kChunk = 256;
  std::vector<FilledPart> parts;
  {
    FillWorkers workers(fill_threads(*expected), key);
    auto read = connection.prepare(
        "SELECT id, item_type, content, preview, content_hash IS NOT NULL, source_app, "
        "custom_title FROM clipboard_items");
    if (!read) return Unexpected(db_error("FTS rebuild prepare: ", read.error()));
    std::size_t chunks = 0;
    std::vector<StoredRow> chunk;
    while (true) {
      auto row = read->step();
      if (!row || !*row) break;
      if (read->column_is_null(0) || read->column_is_null(1)) continue;
      if (chunk.size() == kChunk) workers.push(chunks++ % workers.size(), std::exchange(chunk, {}));
      chunk.push_back({read->column_text(0), read->column_text(1), detail::optional_text(*read, 2),
                       detail::optional_text(*read, 3), detail::optional_text(*read, 5),
                       detail::optional_text(*read, 6), read->column_int64(4) != 0});
    }
    if (!chunk.empty()) workers.push(chunks % workers.size(), std::move(chunk));
    parts = workers.finish();
  }
  // For a rowid two ids share (a 64-bit hash collision) the later lane's
  // row wins, the later one in read order within a lane.
  std::vector<PrefixIndex::Batch> batches;
  MissingHashes missing;
  for (auto& part : parts) {
    batches.push_back(std::move(part.batch));
    missing.insert(missing.end(), std::make_move_iterator(part.missing.begin()),
                   std::make_move_iterator(part.missing.end()));
  }
  fts.end_fill(std::move(batches));
  installed = true;
  if (missing.empty()) return std::optional<StorageError>();
  auto written = write_back_hashes(connection, missing);
  if (!written) return std::optional<StorageError>(std::move(written).error());
  return std::optional<StorageError>();
}

}  // namespace kelvo::storage::clipboard
