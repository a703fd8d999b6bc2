/*
 * Stores learned selections and pins in SQLite, and converts their rows for use in memory.
 * SqliteSearchHistoryStore passes each call to a table module over a connection it is given, and
 * turns a storage error into its text. PooledSearchHistoryStore takes a connection per call and
 * runs the same call through a short-lived SqliteSearchHistoryStore, so the table access is
 * written once. The free functions work on rows already loaded and never touch the database.
 */
#include "search_history_store.h"

#include <sys/stat.h>

#include <utility>

#include "kelvo/base/utf8.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "text.h"

namespace kelvo::file_index {
namespace {

namespace pin_rows = storage::file_search_pinned;
namespace selection_rows = storage::file_search_selections;

// The SQLite text of a storage failure, as the file search has always
// answered it.
template <class T>
StoreResult<T> text_of(Expected<T, storage::StorageError> result) {
  if (!result) return Unexpected(result.error().text());
  return std::move(*result);
}

}  // namespace

StoreResult<std::int64_t> SqliteSearchHistoryStore::record_selection(std::string_view query,
                                                                     std::string_view file_id,
                                                                     std::int64_t now) {
  // The selection is recorded under the normalize_prefix() form of the query, not the text as
  // typed.
  const std::string prefix = normalize_prefix(query);
  return text_of(selection_rows::record(connection_, prefix, file_id, now));
}

StoreResult<std::vector<SelectionRow>> SqliteSearchHistoryStore::load_selections() {
  return text_of(selection_rows::load(connection_));
}

StoreResult<std::int64_t> SqliteSearchHistoryStore::clear_selections() {
  return text_of(selection_rows::clear(connection_));
}

StoreResult<std::int64_t> SqliteSearchHistoryStore::pin(std::string_view file_id,
                                                        std::string_view path,
                                                        std::int64_t pinned_at) {
  return text_of(pin_rows::pin(connection_, file_id, path, pinned_at));
}

StoreResult<std::vector<PinnedRow>> SqliteSearchHistoryStore::list_pinned() {
  return text_of(pin_rows::list(connection_));
}

StoreResult<std::int64_t> SqliteSearchHistoryStore::unpin(std::string_view file_id) {
  return text_of(pin_rows::unpin(connection_, file_id));
}

std::vector<LearnedSelection> learned_selections_from_rows(const std::vector<SelectionRow>& rows) {
  std::vector<LearnedSelection> learned;
  learned.reserve(rows.size());
  for (const SelectionRow& row : rows) {
    const auto id = file_id::parse(row.file_id);
    if (!id) continue;
    // The cast wraps instead of clamping: a stored count of 4294967297 becomes 1.
    learned.push_back(
        {row.query_prefix, *id, static_cast<std::uint32_t>(row.count), row.last_used});
  }
  return learned;
}

std::vector<std::uint64_t> pinned_ids_from_rows(const std::vector<PinnedRow>& rows) {
  std::vector<std::uint64_t> ids;
  for (const PinnedRow& row : rows) {
    // The ids keep the order of the rows, but a dropped row shifts those after it, so positions in
    // the two lists need not agree.
    if (const auto id = file_id::parse(row.file_id)) ids.push_back(*id);
  }
  return ids;
}

std::vector<FileHit> pinned_hits(const std::vector<PinnedRow>& rows) {
  std::vector<FileHit> hits;
  hits.reserve(rows.size());
  for (const PinnedRow& row : rows) {
    FileHit hit;
    hit.file_id = row.file_id;
    const auto name = text::file_name_of(row.path);
    // A path without a file name is shown whole, so the hit still has a label.
    hit.name = name ? utf8::lossy(*name) : row.path;
    hit.path = row.path;
    // A pinned folder is shown as one: one status read per pin.
    struct stat status {};
    // stat() follows symbolic links, so a link to a folder counts as a folder. If the path is gone
    // or cannot be read, the call fails, the hit is shown as a file and its type comes from the
    // extension alone.
    hit.is_dir = ::stat(row.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    const auto extension = text::extension_of(row.path);
    hit.file_type =
        hit.is_dir ? FileType::Folder
                   : file_type_from_extension(extension ? utf8::lossy(*extension) : std::string{});
    // Here the field carries the time of the pin, not the file's own modification time, which the
    // status read above does not pass on.
    hit.modified_at = row.pinned_at;
    hit.score = 0.0f;
    hit.pinned = true;
    hit.source = HitSource::Local;
    hits.push_back(std::move(hit));
  }
  return hits;
}

namespace {

// `work(store)` on a SqliteSearchHistoryStore over one pooled connection.
template <class F>
auto on_pooled(const storage::DataStore& store, F work)
    -> decltype(work(std::declval<SearchHistoryStore&>())) {
  // This local holds the connection until `work` has returned, and the store on it lives no
  // longer. `work` must therefore return owned data, as the row vectors and counts are, and
  // nothing that refers to the store or connection.
  auto connection = store.conn();
  if (!connection) return Unexpected(connection.error().message());
  SqliteSearchHistoryStore history(**connection);
  return work(history);
}

}  // namespace

StoreResult<std::int64_t> PooledSearchHistoryStore::record_selection(std::string_view query,
                                                                     std::string_view file_id,
                                                                     std::int64_t now) {
  // Capturing by reference is enough, because on_pooled() runs the lambda before it returns and
  // does not keep it. The query goes on unchanged; the inner store normalizes it.
  return on_pooled(store_, [&](SearchHistoryStore& history) {
    return history.record_selection(query, file_id, now);
  });
}

StoreResult<std::vector<SelectionRow>> PooledSearchHistoryStore::load_selections() {
  return on_pooled(store_, [](SearchHistoryStore& history) { return history.load_selections(); });
}

StoreResult<std::int64_t> PooledSearchHistoryStore::clear_selections() {
  return on_pooled(store_, [](SearchHistoryStore& history) { return history.clear_selections(); });
}

StoreResult<std::int64_t> PooledSearchHistoryStore::pin(std::string_view file_id,
                                                        std::string_view path,
                                                        std::int64_t pinned_at) {
  return on_pooled(
      store_, [&](SearchHistoryStore& history) { return history.pin(file_id, path, pinned_at); });
}

StoreResult<std::vector<PinnedRow>> PooledSearchHistoryStore::list_pinned() {
  return on_pooled(store_, [](SearchHistoryStore& history) { return history.list_pinned(); });
}

StoreResult<std::int64_t> PooledSearchHistoryStore::unpin(std::string_view file_id) {
  return on_pooled(store_, [&](SearchHistoryStore& history) { return history.unpin(file_id); });
}

}  // namespace kelvo::file_index
