#pragma once
// Learned selections and pins as the main database keeps them (the storage
// modules of the tables "file_search_selections" and "file_search_pinned").
// Each call returns the database error's text on failure; nothing is retried.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/file_index/learning.h"
#include "kelvo/file_index/types.h"
#include "kelvo/storage/file_search_pinned.h"
#include "kelvo/storage/file_search_selections.h"

namespace kelvo::storage {
class Connection;
class DataStore;
}  // namespace kelvo::storage

namespace kelvo::file_index {

using storage::file_search_pinned::PinnedRow;
using storage::file_search_selections::SelectionRow;

template <class T>
using StoreResult = Expected<T, std::string>;

class SearchHistoryStore {
 public:
  virtual ~SearchHistoryStore() = default;
  // Changed rows. The id text is stored as given.
  virtual StoreResult<std::int64_t> record_selection(std::string_view query,
                                                     std::string_view file_id,
                                                     std::int64_t now) = 0;
  virtual StoreResult<std::vector<SelectionRow>> load_selections() = 0;
  virtual StoreResult<std::int64_t> clear_selections() = 0;
  // Inserted rows: 0 when already pinned (the first pin stays).
  virtual StoreResult<std::int64_t> pin(std::string_view file_id, std::string_view path,
                                        std::int64_t pinned_at) = 0;
  // Newest pin first.
  virtual StoreResult<std::vector<PinnedRow>> list_pinned() = 0;
  virtual StoreResult<std::int64_t> unpin(std::string_view file_id) = 0;
};

// On one open connection of the main database, which must outlive the store.
class SqliteSearchHistoryStore final : public SearchHistoryStore {
 public:
  explicit SqliteSearchHistoryStore(storage::Connection& connection) : connection_(connection) {}
  StoreResult<std::int64_t> record_selection(std::string_view query, std::string_view file_id,
                                             std::int64_t now) override;
  StoreResult<std::vector<SelectionRow>> load_selections() override;
  StoreResult<std::int64_t> clear_selections() override;
  StoreResult<std::int64_t> pin(std::string_view file_id, std::string_view path,
                                std::int64_t pinned_at) override;
  StoreResult<std::vector<PinnedRow>> list_pinned() override;
  StoreResult<std::int64_t> unpin(std::string_view file_id) override;

 private:
  storage::Connection& connection_;
};

// Each call on its own pooled connection of `store`, which must outlive the
// store: the command files' front door. A pool without a free connection
// answers with its error's text.
class PooledSearchHistoryStore final : public SearchHistoryStore {
 public:
  explicit PooledSearchHistoryStore(const storage::DataStore& store) : store_(store) {}
  StoreResult<std::int64_t> record_selection(std::string_view query, std::string_view file_id,
                                             std::int64_t now) override;
  StoreResult<std::vector<SelectionRow>> load_selections() override;
  StoreResult<std::int64_t> clear_selections() override;
  StoreResult<std::int64_t> pin(std::string_view file_id, std::string_view path,
                                std::int64_t pinned_at) override;
  StoreResult<std::vector<PinnedRow>> list_pinned() override;
  StoreResult<std::int64_t> unpin(std::string_view file_id) override;

 private:
  const storage::DataStore& store_;
};

// Start-up conversions: rows whose id is not 16 hexadecimal digits are
// dropped (they stay in the table); counts keep their low 32 bits.
std::vector<LearnedSelection> learned_selections_from_rows(const std::vector<SelectionRow>& rows);
std::vector<std::uint64_t> pinned_ids_from_rows(const std::vector<PinnedRow>& rows);

// The pin list as hits, from the stored rows and whether each path is a folder.
std::vector<FileHit> pinned_hits(const std::vector<PinnedRow>& rows);

}  // namespace kelvo::file_index
