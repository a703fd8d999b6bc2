#pragma once
// The clipboard history's full-text index. It answers as the FTS5 table
//   fts_clipboard(clip_id UNINDEXED, preview, content, source_app,
//   custom_title, prefix='2 3', tokenize='unicode61 remove_diacritics 2')
// would with "ORDER BY bm25(fts_clipboard), rowid" and
// snippet(fts_clipboard, -1, char(1), char(2), '…', 12), from a prefix index
// in memory (kelvo/storage/prefix_index.h): the plain texts it holds never
// reach the disk, and a one-letter query does not score and sort every
// match through SQL. Created empty at each start, filled from
// clipboard_items by rebuild_from_disk and kept in step by the store's
// `_with_fts` operations. One instance per process; the index's own lock
// lets searches share it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/prefix_index.h"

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
  Result<void> remove_many(const std::vector<std::string>& ids);
  // Best bm25 first, ties by rowid; every query token is a prefix term. A
  // negative limit means no limit, a negative offset none.
  Result<std::vector<FtsHit>> search_page(std::string_view query, std::int64_t limit,
                                          std::int64_t offset);
  // The same ranking, keeping only the items `accept` passes; it is asked
  // in rank order until the page is full and must not use this index.
  Result<std::vector<FtsHit>> search_page(std::string_view query, std::int64_t limit,
                                          std::int64_t offset,
                                          const std::function<bool(std::string_view)>& accept);

  // The start-up fill: batches are built on any thread without the index's
  // lock and installed by end_fill under one hold of it. An entry that a
  // capture, edit or deletion wrote since begin_fill is newer than the
  // fill's copy and is kept.
  struct FillEntry {
    std::string id;
    std::optional<std::string> preview, content, source_app_text, custom_title;
  };
  static PrefixIndex::Batch make_fill_batch(std::vector<FillEntry> entries);
  void begin_fill();
  void end_fill(std::vector<PrefixIndex::Batch> batches);
  void cancel_fill();

  // Set once the start-up fill has succeeded; never cleared.
  bool is_ready() const { return ready_.load(std::memory_order_acquire); }
  void mark_ready() { ready_.store(true, std::memory_order_release); }

  std::size_t size() const { return index_.size(); }
  std::size_t memory_bytes() const { return index_.memory_bytes(); }

 private:
  ClipboardFts() : index_(4) {}

  PrefixIndex index_;
  std::atomic<bool> ready_{false};
};

// SipHash-1-3 under the all-zero key over the id's bytes, as a signed integer.
std::int64_t rowid_for(std::string_view id);

// "name", "bundleId" and "windowTitle" strings, trimmed, joined by spaces.
std::string extract_source_app_text(const std::optional<std::string>& source_app_json);

// Indexes every stored item (read in rowid ranges by a few threads on
// connections of their own, decrypted and tokenised there, installed at
// once; an error here is a failed fill), then writes the content hashes that are missing in one
// transaction, never over a hash written meanwhile. A failed write-back alone leaves the index
// complete: it is answered as the value, for the caller to log.
Result<std::optional<StorageError>> rebuild_from_disk(Connection& connection, ClipboardFts& fts,
                                                      DataKeyView key);

}  // namespace kelvo::storage::clipboard
