#include <string>

#include "../fts_query.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/notes_fts.h"

namespace kelvo::storage::notes {

namespace {

using clipboard::rowid_for;

template <class T>
using Result = Expected<T, StorageError>;

}  // namespace

Result<std::shared_ptr<NotesFts>> NotesFts::new_in_memory() {
  auto connection = Connection::open(":memory:", Connection::Mode::ReadWriteCreate);
  if (!connection)
    return Unexpected(database_error("Failed to open notes FTS memory DB: ", connection.error()));
  // Sorting bm25 scores must never spill plain text into a temporary file.
  if (auto pragma = connection->execute_batch("PRAGMA temp_store=MEMORY;"); !pragma)
    return Unexpected(database_error("Failed to open notes FTS memory DB: ", pragma.error()));
  if (auto created = connection->execute_batch(
          "CREATE VIRTUAL TABLE fts_notes USING fts5(note_id UNINDEXED, title, body, "
          "prefix='2 3', tokenize='unicode61 remove_diacritics 2');" +
          std::string(fts_query::kTokenizerSchema));
      !created)
    return Unexpected(database_error("Failed to create notes FTS table: ", created.error()));
  return std::shared_ptr<NotesFts>(new NotesFts(std::move(*connection)));
}

Result<void> NotesFts::write_row(std::int64_t rowid, std::string_view id, std::string_view title,
                                 std::string_view body) {
  auto statement = connection_.prepare(
      "INSERT OR REPLACE INTO fts_notes(rowid, note_id, title, body) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return Unexpected(database_error("Notes FTS upsert: ", statement.error()));
  for (auto bound : {statement->bind(1, rowid), statement->bind(2, id), statement->bind(3, title),
                     statement->bind(4, body)})
    if (!bound) return Unexpected(database_error("Notes FTS upsert: ", bound.error()));
  if (auto done = statement->step(); !done)
    return Unexpected(database_error("Notes FTS upsert: ", done.error()));
  return {};
}

Result<void> NotesFts::upsert(std::string_view id, std::string_view title, std::string_view body) {
  const auto rowid = rowid_for(id);
  std::lock_guard lock(mutex_);
  touch(rowid);
  return write_row(rowid, id, title, body);
}

Result<void> NotesFts::remove(std::string_view id) {
  const auto rowid = rowid_for(id);
  std::lock_guard lock(mutex_);
  touch(rowid);
  auto statement = connection_.prepare("DELETE FROM fts_notes WHERE rowid = ?1");
  if (!statement) return Unexpected(database_error("Notes FTS delete: ", statement.error()));
  if (auto bound = statement->bind(1, rowid); !bound)
    return Unexpected(database_error("Notes FTS delete: ", bound.error()));
  if (auto done = statement->step(); !done)
    return Unexpected(database_error("Notes FTS delete: ", done.error()));
  return {};
}

void NotesFts::begin_fill() {
  std::lock_guard lock(mutex_);
  filling_ = true;
  touched_.clear();
}

void NotesFts::end_fill() {
  std::lock_guard lock(mutex_);
  filling_ = false;
  touched_.clear();
}

Result<void> NotesFts::upsert_from_fill(const std::vector<FillEntry>& batch) {
  std::lock_guard lock(mutex_);
  if (auto begun = connection_.execute_batch("BEGIN"); !begun)
    return Unexpected(database_error("Notes FTS upsert: ", begun.error()));
  for (const auto& entry : batch) {
    const auto rowid = rowid_for(entry.id);
    if (touched_.contains(rowid)) continue;
    if (auto written = write_row(rowid, entry.id, entry.title, entry.body); !written) {
      static_cast<void>(connection_.execute_batch("ROLLBACK"));
      return written;
    }
  }
  if (auto committed = connection_.execute_batch("COMMIT"); !committed) {
    static_cast<void>(connection_.execute_batch("ROLLBACK"));
    return Unexpected(database_error("Notes FTS upsert: ", committed.error()));
  }
  return {};
}

Result<std::vector<std::string>> NotesFts::search(std::string_view query, std::int64_t limit) {
  std::vector<std::string> ids;
  // Blank queries cost no lock and no statement.
  if (query.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) return ids;
  std::lock_guard lock(mutex_);
  auto expression =
      fts_query::prefix_match_expression(connection_, query, "Notes FTS tokenize query: ");
  if (!expression) return Unexpected(std::move(expression).error());
  if (expression->empty()) return ids;
  auto statement = connection_.prepare(
      "SELECT note_id FROM fts_notes WHERE fts_notes MATCH ?1 ORDER BY bm25(fts_notes), rowid "
      "LIMIT ?2");
  if (!statement)
    return Unexpected(database_error("Notes FTS search prepare: ", statement.error()));
  for (auto bound : {statement->bind(1, std::string_view(*expression)), statement->bind(2, limit)})
    if (!bound) return Unexpected(database_error("Notes FTS search query: ", bound.error()));
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (statement->column_is_null(0)) continue;
    ids.push_back(statement->column_text(0));
  }
  return ids;
}

}  // namespace kelvo::storage::notes
