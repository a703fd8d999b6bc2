/*
 * Keeps the position, size and creation time of notes in sticky_notes, one row per note_id, where
 * having a row is what makes a note stuck. upsert creates or moves a note, save_geometry only
 * moves one that is there, and prune_orphans removes rows whose note is gone from the notes table.
 * Each call is one SQL statement, and no call opens a transaction.
 */
#include "kelvo/storage/sticky_notes.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

namespace kelvo::storage::sticky_notes {

namespace {

// Takes the result of SQLite's typeof. Integers count because a whole number may be stored as one,
// and reading it as a double converts it.
bool is_number(const std::string& type) { return type == "real" || type == "integer"; }

}  // namespace

KELVO_FIELDS_TO_JSON(StickyNote);

// On a conflict created_at is left out of the update, so a note keeps its place in the order of
// list. A note created at 100 and saved again with 200 still has 100. This relies on note_id being
// unique in the table.
Result<void> upsert(Connection& connection, const StickyNote& note) {
  constexpr std::string_view kError = "Failed to upsert sticky note: ";
  auto statement = connection.prepare(
      "INSERT INTO sticky_notes (note_id, x, y, width, height, created_at) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6) ON CONFLICT(note_id) DO UPDATE SET x = excluded.x, y = excluded.y, width = "
      "excluded.width, height = excluded.height");
  if (!statement) return Unexpected(database_error(kError, statement.error()));
  // All six binds run before the loop looks at the first; the earliest failure is the one
  // reported.
  for (auto bound : {statement->bind(1, std::string_view(note.note_id)), statement->bind(2, note.x),
                     statement->bind(3, note.y), statement->bind(4, note.width),
                     statement->bind(5, note.height), statement->bind(6, note.created_at)})
    if (!bound) return Unexpected(database_error(kError, bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(database_error(kError, done.error()));
  return {};
}

// An UPDATE for an unknown note changes nothing and still succeeds, so a late save after remove
// does not bring the note back.
Result<void> save_geometry(Connection& connection, std::string_view note_id, double x, double y,
                           double width, double height) {
  constexpr std::string_view kError = "Failed to save sticky geometry: ";
  auto statement = connection.prepare(
      "UPDATE sticky_notes SET x = ?2, y = ?3, width = ?4, height = ?5 WHERE note_id = ?1");
  if (!statement) return Unexpected(database_error(kError, statement.error()));
  for (auto bound : {statement->bind(1, note_id), statement->bind(2, x), statement->bind(3, y),
                     statement->bind(4, width), statement->bind(5, height)})
    if (!bound) return Unexpected(database_error(kError, bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(database_error(kError, done.error()));
  return {};
}

// Returns the oldest first. Only a failure of the query or its first step is an error; a later
// failing step ends the list with the notes read so far.
Result<std::vector<StickyNote>> list(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT note_id, x, y, width, height, created_at, typeof(x), typeof(y), typeof(width), "
      "typeof(height), typeof(created_at) FROM sticky_notes ORDER BY created_at ASC");
  if (!statement)
    return Unexpected(database_error("Failed to prepare sticky query: ", statement.error()));
  std::vector<StickyNote> notes;
  auto first = statement->step();
  if (!first) return Unexpected(database_error("Failed to query sticky notes: ", first.error()));
  for (bool has_row = *first; has_row;) {
    bool readable = !statement->column_is_null(0);
    // Columns 6 to 10 hold the types of columns 1 to 5. A single value that is not a number, or a
    // null note_id, leaves the row out without failing the call.
    for (int type = 6; type <= 10; ++type)
      readable = readable && is_number(statement->column_text(type));
    if (readable)
      notes.push_back({statement->column_text(0), statement->column_double(1),
                       statement->column_double(2), statement->column_double(3),
                       statement->column_double(4), statement->column_double(5)});
    auto next = statement->step();
    has_row = next && *next;
  }
  return notes;
}

Result<void> remove(Connection& connection, std::string_view note_id) {
  constexpr std::string_view kError = "Failed to remove sticky note: ";
  auto statement = connection.prepare("DELETE FROM sticky_notes WHERE note_id = ?1");
  if (!statement) return Unexpected(database_error(kError, statement.error()));
  if (auto bound = statement->bind(1, note_id); !bound)
    return Unexpected(database_error(kError, bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(database_error(kError, done.error()));
  return {};
}

// COUNT(*) gives a row even for an unknown note, so that case is 0 and false and not an error.
Result<bool> is_stuck(Connection& connection, std::string_view note_id) {
  constexpr std::string_view kError = "Failed to check sticky note: ";
  auto statement = connection.prepare("SELECT COUNT(*) FROM sticky_notes WHERE note_id = ?1");
  if (!statement) return Unexpected(database_error(kError, statement.error()));
  if (auto bound = statement->bind(1, note_id); !bound)
    return Unexpected(database_error(kError, bound.error()));
  auto row = statement->step();
  if (!row) return Unexpected(database_error(kError, row.error()));
  return *row && statement->column_int64(0) > 0;
}

Result<std::uint64_t> prune_orphans(Connection& connection) {
  // A NULL among the ids in notes would make NOT IN true for no row, and nothing would be deleted.
  auto pruned = connection.execute_batch(
      "DELETE FROM sticky_notes WHERE note_id NOT IN (SELECT id FROM notes)");
  if (!pruned) return Unexpected(database_error("Failed to prune sticky notes: ", pruned.error()));
  // The count belongs to the latest write on the connection, so no other statement may run between
  // the delete and this line.
  return static_cast<std::uint64_t>(connection.changes());
}

}  // namespace kelvo::storage::sticky_notes
