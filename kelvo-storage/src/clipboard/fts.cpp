#include <sqlite3.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "../fts_query.h"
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

Result<std::shared_ptr<ClipboardFts>> ClipboardFts::new_in_memory() {
  auto connection = Connection::open(":memory:", Connection::Mode::ReadWriteCreate);
  if (!connection)
    return Unexpected(db_error("Failed to open FTS memory DB: ", connection.error()));
  // Sorting bm25 scores must never spill plain text into a temporary file.
  if (auto pragma = connection->execute_batch("PRAGMA temp_store=MEMORY;"); !pragma)
    return Unexpected(db_error("Failed to open FTS memory DB: ", pragma.error()));
  if (auto created = connection->execute_batch(
          "CREATE VIRTUAL TABLE fts_clipboard USING fts5(clip_id UNINDEXED, preview, content, "
          "source_app, custom_title, prefix='2 3', tokenize='unicode61 remove_diacritics 2');" +
          std::string(fts_query::kTokenizerSchema));
      !created)
    return Unexpected(db_error("Failed to create FTS table: ", created.error()));
  return std::shared_ptr<ClipboardFts>(new ClipboardFts(std::move(*connection)));
}

Result<void> ClipboardFts::upsert_full(std::string_view id,
                                       const std::optional<std::string>& preview,
                                       const std::optional<std::string>& content,
                                       const std::optional<std::string>& source_app_text,
                                       const std::optional<std::string>& custom_title) {
  const auto rowid = rowid_for(id);
  std::lock_guard lock(mutex_);
  touch(rowid);
  return write_row(rowid, id, preview, content, source_app_text, custom_title);
}

void ClipboardFts::begin_fill() {
  std::lock_guard lock(mutex_);
  filling_ = true;
  touched_.clear();
}

void ClipboardFts::end_fill() {
  std::lock_guard lock(mutex_);
  filling_ = false;
  touched_.clear();
}

Result<void> ClipboardFts::upsert_from_fill(const std::vector<FillEntry>& batch) {
  std::lock_guard lock(mutex_);
  if (auto begun = connection_.execute_batch("BEGIN"); !begun)
    return Unexpected(db_error("FTS upsert: ", begun.error()));
  for (const auto& entry : batch) {
    const auto rowid = rowid_for(entry.id);
    if (touched_.contains(rowid)) continue;
    if (auto written = write_row(rowid, entry.id, entry.preview, entry.content,
                                 entry.source_app_text, entry.custom_title);
        !written) {
      static_cast<void>(connection_.execute_batch("ROLLBACK"));
      return written;
    }
  }
  if (auto committed = connection_.execute_batch("COMMIT"); !committed) {
    static_cast<void>(connection_.execute_batch("ROLLBACK"));
    return Unexpected(db_error("FTS upsert: ", committed.error()));
  }
  return {};
}

Result<void> ClipboardFts::write_row(std::int64_t rowid, std::string_view id,
                                     const std::optional<std::string>& preview,
                                     const std::optional<std::string>& content,
                                     const std::optional<std::string>& source_app_text,
                                     const std::optional<std::string>& custom_title) {
  auto statement = connection_.prepare(
      "INSERT OR REPLACE INTO fts_clipboard(rowid, clip_id, preview, content, source_app, "
      "custom_title) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!statement) return Unexpected(db_error("FTS upsert: ", statement.error()));
  for (auto bound :
       {statement->bind(1, rowid), statement->bind(2, id), statement->bind(3, or_empty(preview)),
        statement->bind(4, or_empty(content)), statement->bind(5, or_empty(source_app_text)),
        statement->bind(6, or_empty(custom_title))})
    if (!bound) return Unexpected(db_error("FTS upsert: ", bound.error()));
  if (auto done = statement->step(); !done)
    return Unexpected(db_error("FTS upsert: ", done.error()));
  return {};
}

Result<void> ClipboardFts::remove(std::string_view id) {
  const auto rowid = rowid_for(id);
  std::lock_guard lock(mutex_);
  touch(rowid);
  auto statement = connection_.prepare("DELETE FROM fts_clipboard WHERE rowid = ?1");
  if (!statement) return Unexpected(db_error("FTS delete: ", statement.error()));
  if (auto b = statement->bind(1, rowid); !b)
    return Unexpected(db_error("FTS delete: ", b.error()));
  if (auto done = statement->step(); !done)
    return Unexpected(db_error("FTS delete: ", done.error()));
  return {};
}

Result<void> ClipboardFts::remove_many(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  if (auto begun = connection_.execute_batch("BEGIN DEFERRED"); !begun)
    return Unexpected(db_error("FTS delete_many tx: ", begun.error()));
  auto rollback = [&](std::string_view prefix, const SqliteError& e) {
    static_cast<void>(connection_.execute_batch("ROLLBACK"));
    return Unexpected(db_error(prefix, e));
  };
  {
    auto statement = connection_.prepare("DELETE FROM fts_clipboard WHERE rowid = ?1");
    if (!statement) return rollback("FTS delete_many prepare: ", statement.error());
    for (const auto& id : ids) {
      statement->reset();
      touch(rowid_for(id));
      if (auto b = statement->bind(1, rowid_for(id)); !b)
        return rollback("FTS delete_many row: ", b.error());
      if (auto done = statement->step(); !done)
        return rollback("FTS delete_many row: ", done.error());
    }
  }
  if (auto committed = connection_.execute_batch("COMMIT"); !committed)
    return rollback("FTS delete_many commit: ", committed.error());
  return {};
}

Result<std::string> ClipboardFts::sanitize_for_fts5(std::string_view query) {
  return fts_query::prefix_match_expression(connection_, query, "FTS tokenize query: ");
}

Result<std::vector<FtsHit>> ClipboardFts::search_page(std::string_view query, std::int64_t limit,
                                                      std::int64_t offset) {
  std::lock_guard lock(mutex_);
  auto expression = sanitize_for_fts5(query);
  if (!expression) return Unexpected(std::move(expression).error());
  std::vector<FtsHit> hits;
  if (expression->empty()) return hits;
  auto statement = connection_.prepare(
      "SELECT clip_id, snippet(fts_clipboard, -1, char(1), char(2), '…', 12) FROM fts_clipboard "
      "WHERE fts_clipboard MATCH ?1 ORDER BY bm25(fts_clipboard), rowid LIMIT ?2 OFFSET ?3");
  if (!statement) return Unexpected(db_error("FTS search prepare: ", statement.error()));
  for (auto bound : {statement->bind(1, std::string_view(*expression)), statement->bind(2, limit),
                     statement->bind(3, offset)})
    if (!bound) return Unexpected(db_error("FTS search query: ", bound.error()));
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (statement->column_is_null(0) || statement->column_is_null(1)) continue;
    hits.push_back({statement->column_text(0), statement->column_text(1)});
  }
  return hits;
}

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

Result<std::optional<StorageError>> rebuild_from_disk(Connection& connection, ClipboardFts& fts,
                                                      DataKeyView key) {
  struct Row {
    std::string id, type;
    std::optional<std::string> content, preview, source_app, custom_title;
    bool has_hash = false;
  };
  // From here on, what the store writes to the index is newer than what
  // the fill read.
  fts.begin_fill();
  struct FillEnd {
    ClipboardFts& fts;
    ~FillEnd() { fts.end_fill(); }
  } fill_end{fts};
  std::vector<Row> rows;
  {
    auto read = connection.prepare(
        "SELECT id, item_type, content, preview, content_hash, source_app, custom_title FROM "
        "clipboard_items ORDER BY created_at DESC, id DESC");
    if (!read) return Unexpected(db_error("FTS rebuild prepare: ", read.error()));
    while (true) {
      auto row = read->step();
      if (!row || !*row) break;
      if (read->column_is_null(0) || read->column_is_null(1)) continue;
      rows.push_back({read->column_text(0), read->column_text(1), detail::optional_text(*read, 2),
                      detail::optional_text(*read, 3), detail::optional_text(*read, 5),
                      detail::optional_text(*read, 6), !read->column_is_null(4)});
    }
  }
  MissingHashes missing;
  constexpr std::size_t kBatch = 256;
  std::vector<ClipboardFts::FillEntry> batch;
  for (const auto& row : rows) {
    auto content = decrypt_opt(row.content, key);
    if (!row.has_hash)
      if (auto hash = compute_content_hash(row.type, content, row.id, key))
        missing.emplace_back(row.id, *hash);
    batch.push_back({row.id, decrypt_opt(row.preview, key), std::move(content),
                     extract_source_app_text(row.source_app), decrypt_opt(row.custom_title, key)});
    if (batch.size() == kBatch || &row == &rows.back()) {
      if (auto indexed = fts.upsert_from_fill(batch); !indexed)
        return Unexpected(std::move(indexed).error());
      batch.clear();
    }
  }
  if (missing.empty()) return std::optional<StorageError>();
  auto written = write_back_hashes(connection, missing);
  if (!written) return std::optional<StorageError>(std::move(written).error());
  return std::optional<StorageError>();
}

}  // namespace kelvo::storage::clipboard
