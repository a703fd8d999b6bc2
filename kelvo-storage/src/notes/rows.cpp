/*
 * Reads notes in two stages, first the rows as stored, then their decryption. `read_sealed` is the
 * one gate that decides whether a row is usable, and the list readers and `NoteLoader` all go
 * through it. Lists leave unusable rows out, while a load by id reports them as an error. The list
 * readers return sealed notes, which the caller passes to `open_all`; `NoteLoader::load` decrypts
 * its single note itself.
 */
#include "rows.h"

#include <algorithm>
#include <cstdint>

#include "parallel.h"

namespace kelvo::storage::notes::rows {

namespace {

constexpr std::string_view kLoadError = "Failed to get note: ";

bool is_number(const std::string& type) { return type == "real" || type == "integer"; }

}  // namespace

std::optional<SealedNote> read_sealed(const Statement& s) {
  if (s.column_is_null(0) || s.column_is_null(1) || s.column_is_null(2)) return std::nullopt;
  // The storage classes are checked before the values are used, because SQLite would convert a
  // text such as "abc" to 0 without an error.
  if (!is_number(s.column_text(6)) || !is_number(s.column_text(7)) || s.column_text(8) != "integer")
    return std::nullopt;
  const auto pinned = s.column_int64(5);
  // The same range stands in the WHERE clause of `read_recent_sealed`. If the two differed, a page
  // could select rows that are then dropped here and come out shorter than its limit.
  if (pinned < INT32_MIN || pinned > INT32_MAX) return std::nullopt;
  return SealedNote{s.column_text(0),   s.column_text(1),   s.column_text(2),
                    s.column_double(3), s.column_double(4), pinned != 0};
}

Expected<void, StorageError> each_sealed(Connection& connection,
                                         const std::function<void(SealedNote)>& take) {
  auto statement = connection.prepare(kSelectNote);
  if (!statement) return Unexpected(database_error("Failed to prepare query: ", statement.error()));
  auto first = statement->step();
  if (!first) return Unexpected(database_error("Failed to query notes: ", first.error()));
  // Only a failure of the first step is returned as an error; later on, the end of the rows and a
  // failure both clear `has_row`. An empty table skips the loop and succeeds.
  for (bool has_row = *first; has_row;) {
    if (auto note = read_sealed(*statement)) take(std::move(*note));
    auto next = statement->step();
    has_row = next && *next;
  }
  return {};
}

Expected<std::vector<SealedNote>, StorageError> read_all_sealed(Connection& connection) {
  // Sorted here rather than by SQLite, whose sorter would copy every sealed
  // title and body (and spill them to a temporary file when large).
  std::vector<SealedNote> notes;
  auto read = each_sealed(connection, [&](SealedNote note) { notes.push_back(std::move(note)); });
  if (!read) return Unexpected(std::move(read).error());
  // The stable sort is what keeps equal notes in table order. A pinned note at 10 comes before an
  // unpinned one at 20, and among unpinned notes 20 comes before 10.
  std::stable_sort(notes.begin(), notes.end(), [](const SealedNote& l, const SealedNote& r) {
    return l.pinned != r.pinned ? l.pinned : l.updated_at > r.updated_at;
  });
  return notes;
}

Expected<std::vector<SealedNote>, StorageError> read_recent_sealed(Connection& connection,
                                                                   std::size_t limit) {
  // The rows read_sealed accepts, in read_all_sealed's order (ties in table
  // order). idx_notes_pinned_updated holds exactly this order, so the scan
  // stops at the page; its key and the ORDER BY must stay the same expression.
  constexpr std::string_view kRecent =
      "SELECT rowid FROM notes WHERE id IS NOT NULL AND title IS NOT NULL AND body IS NOT NULL "
      "AND typeof(created_at) IN ('real', 'integer') AND typeof(updated_at) IN ('real', "
      "'integer') AND typeof(pinned) = 'integer' AND pinned BETWEEN -2147483648 AND 2147483647 "
      "ORDER BY pinned != 0 DESC, updated_at DESC, rowid LIMIT ?1";
  auto ranked = connection.prepare(kRecent);
  if (!ranked) return Unexpected(database_error("Failed to prepare query: ", ranked.error()));
  // SQLite takes a negative LIMIT as no limit, which is what a `limit` above INT64_MAX could turn
  // into when cast without the cap.
  const auto capped =
      static_cast<std::int64_t>(std::min<std::size_t>(limit, static_cast<std::size_t>(INT64_MAX)));
  if (auto bound = ranked->bind(1, capped); !bound)
    return Unexpected(database_error("Failed to query notes: ", bound.error()));
  std::vector<std::int64_t> row_ids;
  // The row ids are collected first, in list order, and the loop below keeps that order. A failure
  // while stepping ends the list with the ids found so far.
  for (auto row = ranked->step(); row && *row; row = ranked->step())
    row_ids.push_back(ranked->column_int64(0));
  auto loader = connection.prepare(std::string(kSelectNote) + "WHERE rowid = ?1");
  if (!loader) return Unexpected(database_error("Failed to prepare query: ", loader.error()));
  std::vector<SealedNote> notes;
  for (const auto row_id : row_ids) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first on every round.
    loader->reset();
    if (auto bound = loader->bind(1, row_id); !bound)
      return Unexpected(database_error("Failed to query notes: ", bound.error()));
    auto row = loader->step();
    if (!row) return Unexpected(database_error("Failed to query notes: ", row.error()));
    // A row id that no longer finds a usable row is passed over, so the result can hold fewer
    // notes than ids.
    if (*row)
      if (auto note = read_sealed(*loader)) notes.push_back(std::move(*note));
  }
  return notes;
}

Expected<NoteLoader, StorageError> NoteLoader::prepare(Connection& connection) {
  auto statement = connection.prepare(std::string(kSelectNote) + "WHERE id = ?1");
  if (!statement) return Unexpected(database_error(kLoadError, statement.error()));
  return NoteLoader(std::move(*statement));
}

// An unknown id gives an empty optional, not an error. The reset at the start lets one loader
// serve many ids in turn, including after a load that failed.
Expected<std::optional<Note>, StorageError> NoteLoader::load(std::string_view id, DataKeyView key) {
  statement_.reset();
  if (auto bound = statement_.bind(1, id); !bound)
    return Unexpected(database_error(kLoadError, bound.error()));
  auto row = statement_.step();
  if (!row) return Unexpected(database_error(kLoadError, row.error()));
  if (!*row) return std::optional<Note>();
  auto note = read_sealed(statement_);
  if (!note) return Unexpected(database_error(kLoadError, SqliteError{0, "Invalid column type"}));
  note->title = decrypt_field(note->title, key);
  note->body = decrypt_field(note->body, key);
  return note;
}

void open_all(std::vector<SealedNote>& notes, DataKeyView key) {
  // Each call changes only the note at its own index, and the vector is not resized meanwhile, so
  // the threads share no element.
  parallel_for(notes.size(), [&](std::size_t i) {
    notes[i].title = decrypt_field(notes[i].title, key);
    notes[i].body = decrypt_field(notes[i].body, key);
  });
}

}  // namespace kelvo::storage::notes::rows
