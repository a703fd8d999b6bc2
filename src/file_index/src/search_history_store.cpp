/*
 * Keeps two SQLite tables, the files picked for a search prefix and the pinned files, and turns
 * their rows into the values that search works with. Writes go through run, which prepares, binds,
 * steps once and gives back the changed row count; the two loads step their own statement until no
 * row is left. SQLite failures come back as display text in a StoreResult. The row converters at
 * the end touch no database, though pinned_hits asks the file system about each path.
 */
#include "kelvo/file_index/search_history_store.h"

#include <sys/stat.h>

#include "kelvo/base/utf8.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/storage/connection.h"
#include "text.h"

namespace kelvo::file_index {
namespace {

// The conflict key is the pair of prefix and file: the first pick stores count 1, and a third pick
// of the same pair leaves count 3 with the newest time.
constexpr std::string_view kRecordSelection =
    "INSERT INTO file_search_selections (query_prefix, file_id, count, last_used)\n"
    "VALUES (?1, ?2, 1, ?3)\n"
    "ON CONFLICT (query_prefix, file_id) DO UPDATE\n"
    "SET count = count + 1, last_used = ?3";
constexpr std::string_view kLoadSelections =
    "SELECT query_prefix, file_id, count, last_used FROM file_search_selections";
constexpr std::string_view kClearSelections = "DELETE FROM file_search_selections";
// Pinning an already pinned file changes nothing, so the first path and pin time stay even when
// the new call brings others.
constexpr std::string_view kPin =
    "INSERT INTO file_search_pinned (file_id, path, pinned_at)\n"
    "VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT (file_id) DO NOTHING";
constexpr std::string_view kListPinned =
    "SELECT file_id, path, pinned_at FROM file_search_pinned\n"
    "ORDER BY pinned_at DESC";
constexpr std::string_view kUnpin = "DELETE FROM file_search_pinned WHERE file_id = ?1";

template <class T>
StoreResult<T> failed(const storage::SqliteError& error) {
  return Unexpected(error.display());
}

// Binds and runs a statement that returns no rows; the changed row count.
template <class... Args>
StoreResult<std::int64_t> run(storage::Connection& connection, std::string_view sql,
                              const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return failed<std::int64_t>(statement.error());
  int index = 0;
  // Starts out as success. The fold binds left to right and numbers the parameters from 1, so the
  // argument order must follow ?1, ?2, ?3 in the SQL; after one failure the later binds are
  // skipped and that first error is kept.
  storage::SqliteResult<void> bound;
  ((bound = bound ? statement->bind(++index, args) : bound), ...);
  if (!bound) return failed<std::int64_t>(bound.error());
  if (auto stepped = statement->step(); !stepped) return failed<std::int64_t>(stepped.error());
  return connection.changes();
}

}  // namespace

StoreResult<std::int64_t> SqliteSearchHistoryStore::record_selection(std::string_view query,
                                                                     std::string_view file_id,
                                                                     std::int64_t now) {
  // This string must outlive the call, because run receives only a view of it.
  const std::string prefix = normalize_prefix(query);
  return run(connection_, kRecordSelection, std::string_view(prefix), file_id, now);
}

StoreResult<std::vector<SelectionRow>> SqliteSearchHistoryStore::load_selections() {
  auto statement = connection_.prepare(kLoadSelections);
  if (!statement) return failed<std::vector<SelectionRow>>(statement.error());
  std::vector<SelectionRow> rows;
  // A step gives an error, true for a row or false at the end. An error drops the rows read so
  // far, so callers never get a partial list.
  for (;;) {
    auto more = statement->step();
    if (!more) return failed<std::vector<SelectionRow>>(more.error());
    if (!*more) break;
    rows.push_back({statement->column_text(0), statement->column_text(1),
                    statement->column_int64(2), statement->column_int64(3)});
  }
  return rows;
}

StoreResult<std::int64_t> SqliteSearchHistoryStore::clear_selections() {
  return run(connection_, kClearSelections);
}

StoreResult<std::int64_t> SqliteSearchHistoryStore::pin(std::string_view file_id,
                                                        std::string_view path,
                                                        std::int64_t pinned_at) {
  return run(connection_, kPin, file_id, path, pinned_at);
}

StoreResult<std::vector<PinnedRow>> SqliteSearchHistoryStore::list_pinned() {
  auto statement = connection_.prepare(kListPinned);
  if (!statement) return failed<std::vector<PinnedRow>>(statement.error());
  std::vector<PinnedRow> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return failed<std::vector<PinnedRow>>(more.error());
    if (!*more) break;
    rows.push_back(
        {statement->column_text(0), statement->column_text(1), statement->column_int64(2)});
  }
  return rows;
}

StoreResult<std::int64_t> SqliteSearchHistoryStore::unpin(std::string_view file_id) {
  return run(connection_, kUnpin, file_id);
}

std::vector<LearnedSelection> learned_selections_from_rows(const std::vector<SelectionRow>& rows) {
  std::vector<LearnedSelection> learned;
  learned.reserve(rows.size());
  for (const SelectionRow& row : rows) {
    const auto id = file_id::parse(row.file_id);
    // A stored id that does not parse is left out, so the result can be shorter than the input.
    if (!id) continue;
    learned.push_back(
        {row.query_prefix, *id, static_cast<std::uint32_t>(row.count), row.last_used});
  }
  return learned;
}

std::vector<std::uint64_t> pinned_ids_from_rows(const std::vector<PinnedRow>& rows) {
  std::vector<std::uint64_t> ids;
  for (const PinnedRow& row : rows) {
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
    hit.name = name ? utf8::lossy(*name) : row.path;
    hit.path = row.path;
    // A pinned folder is shown as one: one status read per pin.
    struct stat status {};
    // stat follows links, so a pinned link to a folder counts as a folder. A failed call, as for a
    // deleted path, gives false and the type then comes from the extension; the pin is still
    // listed.
    hit.is_dir = ::stat(row.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    const auto extension = text::extension_of(row.path);
    hit.file_type =
        hit.is_dir ? FileType::Folder
                   : file_type_from_extension(extension ? utf8::lossy(*extension) : std::string{});
    hit.modified_at = row.pinned_at;
    hit.score = 0.0f;
    hit.pinned = true;
    hit.source = HitSource::Local;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace kelvo::file_index
