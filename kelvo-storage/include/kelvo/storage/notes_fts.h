#pragma once
// The notes' full-text index: an in-memory prefix index over title and body,
// so note texts in the clear never reach the disk. Searches cut the query
// into the tokens an FTS5 table "tokenize='unicode61 remove_diacritics 2'"
// would, match each as a prefix and rank by FTS5's bm25, equal scores by
// rowid. Created empty at each start, filled by notes::rebuild_from_disk and
// kept in step by the store's `_with_fts` operations. One instance per
// process, safe on any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/prefix_index.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::notes {

class NoteCache;

class NotesFts {
 public:
  static Expected<std::shared_ptr<NotesFts>, StorageError> new_in_memory();
  ~NotesFts();

  // Replaces the note's entry.
  Expected<void, StorageError> upsert(std::string_view id, std::string_view title,
                                      std::string_view body);
  // An id that is not indexed is no error.
  Expected<void, StorageError> remove(std::string_view id);
  // Note ids, best bm25 first, equal scores by rowid; every query token is a
  // prefix term and all must match. A query without tokens finds nothing.
  Expected<std::vector<std::string>, StorageError> search(std::string_view query,
                                                          std::int64_t limit);

  // The start-up fill: begin_fill before the table is read; batches are
  // tokenised on any thread as the notes are read, and end_fill installs them
  // in order (a later entry for a rowid wins). An entry that a write or
  // removal reached since begin_fill is newer and kept.
  using FillBatch = PrefixIndex::Batch;
  static void add_to_batch(FillBatch& batch, std::string id, std::string title, std::string body);
  void begin_fill();
  void end_fill(std::vector<FillBatch> batches);
  void cancel_fill();

  // Set once the start-up fill has succeeded; never cleared.
  bool is_ready() const { return ready_.load(std::memory_order_acquire); }
  void mark_ready() { ready_.store(true, std::memory_order_release); }

  // The lookup keys of every note beside the text index (the store's
  // internals keep it in step).
  NoteCache& cache() { return *cache_; }

 private:
  NotesFts();

  std::unique_ptr<PrefixIndex> index_;
  std::unique_ptr<NoteCache> cache_;
  std::atomic<bool> ready_{false};
};

}  // namespace kelvo::storage::notes
