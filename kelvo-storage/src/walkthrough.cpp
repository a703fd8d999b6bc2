/*
 * Stores which walkthrough tasks are complete and whether the walkthrough was dismissed.
 * Completions latch: the first one recorded for a task stays until it is cleared or everything is
 * reset. Completions are rows in walkthrough_state, while dismissal is a single key in
 * walkthrough_meta. Errors carry a prefix naming the operation, except in the dismissal check,
 * which answers false.
 */
#include "kelvo/storage/walkthrough.h"

#include "kelvo/storage/connection.h"

namespace kelvo::storage::walkthrough {

namespace {

// The returned function holds a view of the prefix, not a copy, so the prefix has to outlive it.
// The callers here pass string literals, which do.
auto failed(std::string_view prefix) {
  return [prefix](const SqliteError& e) { return Unexpected(database_error(prefix, e)); };
}

// Runs one statement with text parameters bound in order.
Expected<void, StorageError> run(Connection& connection, std::string_view prefix,
                                 std::string_view sql,
                                 std::initializer_list<std::string_view> texts) {
  const auto fail = failed(prefix);
  auto statement = connection.prepare(sql);
  if (!statement) return fail(statement.error());
  int index = 1;
  for (std::string_view text : texts)
    if (auto b = statement->bind(index++, text); !b) return fail(b.error());
  if (auto s = statement->step(); !s) return fail(s.error());
  return {};
}

}  // namespace

std::string_view source_text(CompletionSource source) {
  return source == CompletionSource::Manual ? "manual" : "auto";
}

// Any text other than "manual" reads as Auto, so an unknown value does not fail. Keep the spelling
// in step with source_text, which writes it.
CompletionSource source_from_text(std::string_view text) {
  return text == "manual" ? CompletionSource::Manual : CompletionSource::Auto;
}

Expected<LatchedMap, StorageError> latched(Connection& connection) {
  const auto fail = failed("Failed to read walkthrough state: ");
  auto statement =
      connection.prepare("SELECT task_id, completed_at, source FROM walkthrough_state");
  if (!statement) return fail(statement.error());
  LatchedMap out;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // NOT NULL holds for rows this code wrote; a NULL planted by hand cannot be a record.
    CompletionRecord record;
    // One such row fails the whole read, so callers never get a map that silently lacks a task.
    if (statement->column_is_null(0) || statement->column_is_null(1) ||
        statement->column_is_null(2))
      return Unexpected(
          StorageError::database("Failed to read walkthrough row: a column holds NULL"));
    record.task_id = statement->column_text(0);
    record.completed_at = statement->column_int64(1);
    record.source = source_from_text(statement->column_text(2));
    // The key needs its own copy: the record is moved in the same call, and that could empty its
    // task_id before the key was built from it.
    std::string id = record.task_id;
    out.emplace(std::move(id), std::move(record));
  }
  return out;
}

// Completing a task at 100 as Auto and again at 200 as Manual leaves 100 and Auto, and both calls
// succeed. To record a new time or source, call clear first.
Expected<void, StorageError> mark_complete(Connection& connection, std::string_view task_id,
                                           std::int64_t completed_at, CompletionSource source) {
  const auto fail = failed("Failed to mark walkthrough task complete: ");
  auto statement = connection.prepare(
      "INSERT INTO walkthrough_state (task_id, completed_at, source) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(task_id) DO NOTHING");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind(1, task_id); !b) return fail(b.error());
  if (auto b = statement->bind(2, completed_at); !b) return fail(b.error());
  if (auto b = statement->bind(3, source_text(source)); !b) return fail(b.error());
  if (auto s = statement->step(); !s) return fail(s.error());
  return {};
}

// Succeeds even when the task was never complete. Afterwards mark_complete can record it afresh.
Expected<void, StorageError> clear(Connection& connection, std::string_view task_id) {
  return run(connection, "Failed to clear walkthrough task: ",
             "DELETE FROM walkthrough_state WHERE task_id = ?1", {task_id});
}

// Taking back a dismissal writes "0" over the old value and keeps the row. is_dismissed compares
// with "1", so the two have to agree.
Expected<void, StorageError> set_dismissed(Connection& connection, bool dismissed) {
  return run(connection, "Failed to set walkthrough dismissal: ",
             "INSERT INTO walkthrough_meta (key, value) VALUES ('dismissed', ?1)\n"
             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {dismissed ? "1" : "0"});
}

// A missing row, a NULL, a failed query or any value but "1" counts as not dismissed.
bool is_dismissed(Connection& connection) {
  auto statement = connection.prepare("SELECT value FROM walkthrough_meta WHERE key = 'dismissed'");
  if (!statement) return false;
  auto row = statement->step();
  if (!row || !*row || statement->column_is_null(0)) return false;
  return statement->column_text(0) == "1";
}

// Emptying walkthrough_meta removes the dismissal too, so is_dismissed is false afterwards.
Expected<void, StorageError> reset(Connection& connection) {
  if (auto done =
          connection.execute_batch("DELETE FROM walkthrough_state; DELETE FROM walkthrough_meta;");
      !done)
    return failed("Failed to reset walkthrough: ")(done.error());
  return {};
}

}  // namespace kelvo::storage::walkthrough
