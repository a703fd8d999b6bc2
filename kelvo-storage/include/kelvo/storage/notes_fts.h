#pragma once
// The notes' full-text index: one FTS5 table in a private in-memory SQLite
// database, so note texts in the clear never reach the disk. Created empty at
// each start, filled by notes::rebuild_from_disk and kept in step by the
// store's `_with_fts` operations. One instance per process; each method holds
// the mutex for its database work only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::notes {

class NotesFts {
 public:
  static Expected<std::shared_ptr<NotesFts>, StorageError> new_in_memory();

  // Replaces the note's entry.
  Expected<void, StorageError> upsert(std::string_view id, std::string_view title,
                                      std::string_view body);
  // An id that is not indexed is no error.
  Expected<void, StorageError> remove(std::string_view id);
  // Note ids, best bm25 first, equal scores by rowid. Every token of the query
  // is a quoted prefix term, as in the clipboard index.
  Expected<std::vector<std::string>, StorageError> search(std::string_view query,
                                                          std::int64_t limit);

  // The fill writes through here, one transaction per batch; an entry that a
  // write or removal reached since begin_fill is newer and kept.
  struct FillEntry {
    std::string id, title, body;
  };
  void begin_fill();
  Expected<void, StorageError> upsert_from_fill(const std::vector<FillEntry>& batch);
  void end_fill();

  // Set once the start-up fill has succeeded; never cleared.
  bool is_ready() const { return ready_.load(std::memory_order_acquire); }
  void mark_ready() { ready_.store(true, std::memory_order_release); }

 private:
  explicit NotesFts(Connection connection) : connection_(std::move(connection)) {}
  Expected<void, StorageError> write_row(std::int64_t rowid, std::string_view id,
                                         std::string_view title, std::string_view body);
  void touch(std::int64_t rowid) {
    if (filling_) touched_.insert(rowid);
  }

  std::mutex mutex_;
  Connection connection_;
  std::atomic<bool> ready_{false};
  bool filling_ = false;
  std::unordered_set<std::int64_t> touched_;
};

}  // namespace kelvo::storage::notes
