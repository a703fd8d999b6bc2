#pragma once
// The clipboard history's full-text index: one FTS5 table in a private
// in-memory SQLite database, so the plain texts it holds never reach the
// disk. Created empty at each start, filled from clipboard_items by
// rebuild_from_disk and kept in step by the store's `_with_fts` operations.
// One instance per process; every method takes its mutex for its whole run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::clipboard {

struct FtsHit {
  std::string clip_id;
  std::string snippet;  // matched terms between U+0001 and U+0002, cuts marked "…"
};

class ClipboardFts {
 public:
  static Result<std::shared_ptr<ClipboardFts>> new_in_memory();

  Result<void> upsert_full(std::string_view id, const std::optional<std::string>& preview,
                           const std::optional<std::string>& content,
                           const std::optional<std::string>& source_app_text,
                           const std::optional<std::string>& custom_title);
  Result<void> remove(std::string_view id);
  // All or none: one transaction.
  Result<void> remove_many(const std::vector<std::string>& ids);
  // Best bm25 first, ties by rowid; every query token is a prefix term.
  Result<std::vector<FtsHit>> search_page(std::string_view query, std::int64_t limit,
                                          std::int64_t offset);

  // The fill writes through here: an entry that a capture, edit or deletion
  // wrote since the fill began is newer than the fill's copy and is kept.
  void begin_fill();
  struct FillEntry {
    std::string id;
    std::optional<std::string> preview, content, source_app_text, custom_title;
  };
  // One transaction per batch: FTS5 writes a segment per transaction, so
  // row-by-row commits would make the fill many times slower.
  Result<void> upsert_from_fill(const std::vector<FillEntry>& batch);
  void end_fill();

  // Set once the start-up fill has succeeded; never cleared.
  bool is_ready() const { return ready_.load(std::memory_order_acquire); }
  void mark_ready() { ready_.store(true, std::memory_order_release); }

 private:
  explicit ClipboardFts(Connection connection) : connection_(std::move(connection)) {}
  Result<std::string> sanitize_for_fts5(std::string_view query);
  Result<void> write_row(std::int64_t rowid, std::string_view id,
                         const std::optional<std::string>& preview,
                         const std::optional<std::string>& content,
                         const std::optional<std::string>& source_app_text,
                         const std::optional<std::string>& custom_title);
  void touch(std::int64_t rowid) {
    if (filling_) touched_.insert(rowid);
  }

  std::mutex mutex_;
  Connection connection_;
  std::atomic<bool> ready_{false};
  bool filling_ = false;
  std::unordered_set<std::int64_t> touched_;
};

// SipHash-1-3 under the all-zero key over the id's bytes, as a signed integer.
std::int64_t rowid_for(std::string_view id);

// "name", "bundleId" and "windowTitle" strings, trimmed, joined by spaces.
std::string extract_source_app_text(const std::optional<std::string>& source_app_json);

// Indexes every stored item, newest first (an error here is a failed fill),
// then writes the content hashes that are missing in one transaction, never
// over a hash written meanwhile. A failed write-back alone leaves the index
// complete: it is answered as the value, for the caller to log.
Result<std::optional<StorageError>> rebuild_from_disk(Connection& connection, ClipboardFts& fts,
                                                      DataKeyView key);

}  // namespace kelvo::storage::clipboard
