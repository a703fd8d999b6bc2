/*
 * Keeps extension timers in the extension_timers table and moves them through their life:
 * inserted, found by a poll once due, marked fired, then pruned or deleted. Every query goes
 * through one helper that prepares and binds; writes are also stepped there and report how many
 * rows changed. Polling only reads, so a timer keeps coming back as due until mark_fired or a
 * delete takes it out. The functions that return timers share one column order, which ties their
 * SELECT lists to the row reader.
 */
#include "kelvo/storage/timers.h"

#include <initializer_list>
#include <variant>

#include "kelvo/storage/connection.h"

namespace kelvo::storage::timers {

namespace {

using Value = std::variant<std::string_view, std::int64_t>;

// Binds the values in list order, the first as ?1, and returns a statement that has not been
// stepped yet. The two prefixes let a caller tell a failed prepare from a failed bind in the error
// text.
Expected<Statement, StorageError> prepared(Connection& connection, std::string_view sql,
                                           std::initializer_list<Value> values,
                                           std::string_view prepare_failure,
                                           std::string_view bind_failure) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(prepare_failure, statement.error()));
  int index = 1;
  for (const auto& value : values) {
    // The generic visitor calls bind with the alternative's own type, so text is bound as text and
    // an int64 as an integer. That matters for fire_at, which the queries compare and sort as a
    // number.
    auto bound = std::visit([&](auto v) { return statement->bind(index, v); }, value);
    ++index;
    if (!bound) return Unexpected(database_error(bind_failure, bound.error()));
  }
  return std::move(*statement);
}

// One statement run to its end; answers the rows it changed.
Expected<std::int64_t, StorageError> run(Connection& connection, std::string_view sql,
                                         std::initializer_list<Value> values,
                                         std::string_view failure) {
  auto statement = prepared(connection, sql, values, failure, failure);
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(database_error(failure, stepped.error()));
  // Read straight after the step, because the next write on this connection would replace the
  // count.
  return connection.changes();
}

// The order is a contract with read_row, which reads by position. poll_due spells out the same six
// columns with a table alias, so a change here has to be made there too.
constexpr std::string_view kColumns =
    "timer_id, extension_id, command_id, args_json, fire_at, created_at";

// `first` is the position of timer_id, and the other five fields follow it. With the default 0,
// fire_at comes from column 4 and created_at from column 5.
TimerRow read_row(const Statement& statement, int first = 0) {
  return {statement.column_text(first),      statement.column_text(first + 1),
          statement.column_text(first + 2),  statement.column_text(first + 3),
          statement.column_int64(first + 4), statement.column_int64(first + 5)};
}

}  // namespace

Expected<void, StorageError> insert(Connection& connection, const TimerRow& row) {
  auto inserted = run(
      connection,
      "INSERT INTO extension_timers (timer_id, extension_id, command_id, "
      "args_json, fire_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {row.timer_id, row.extension_id, row.command_id, row.args_json, row.fire_at, row.created_at},
      "Failed to insert timer: ");
  if (!inserted) return Unexpected(std::move(inserted).error());
  return {};
}

// Any failure to prepare, bind or step gives the same not-found error as a missing row. The
// prefixes are empty because the errors they would label are dropped.
Expected<std::string, StorageError> owner_of(Connection& connection, const std::string& timer_id) {
  auto not_found = StorageError::not_found("Timer \"" + timer_id + "\" not found");
  auto statement =
      prepared(connection, "SELECT extension_id FROM extension_timers WHERE timer_id = ?1 LIMIT 1",
               {timer_id}, "", "");
  if (!statement) return Unexpected(not_found);
  auto row = statement->step();
  if (!row || !*row) return Unexpected(not_found);
  return statement->column_text(0);
}

// Both ids have to match, so one extension cannot delete another's timer. Deleting nothing still
// counts as success, since the number of rows is not looked at.
Expected<void, StorageError> remove(Connection& connection, const std::string& extension_id,
                                    const std::string& timer_id) {
  auto removed =
      run(connection, "DELETE FROM extension_timers WHERE timer_id = ?1 AND extension_id = ?2",
          {timer_id, extension_id}, "Failed to delete timer: ");
  if (!removed) return Unexpected(std::move(removed).error());
  return {};
}

// Returns unfired timers, earliest fire_at first, including those already overdue. An error on a
// later row discards the rows collected so far.
Expected<std::vector<TimerRow>, StorageError> list_pending(Connection& connection,
                                                           const std::string& extension_id) {
  auto statement = prepared(connection,
                            "SELECT " + std::string(kColumns) +
                                " FROM extension_timers WHERE extension_id = ?1 AND fired = 0 "
                                "ORDER BY fire_at ASC",
                            {extension_id},
                            "Failed to prepare list_pending: ", "Failed to query list_pending: ");
  if (!statement) return Unexpected(std::move(statement).error());
  std::vector<TimerRow> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(database_error("Row error: ", row.error()));
    if (!*row) break;
    rows.push_back(read_row(*statement));
  }
  return rows;
}

Expected<std::int64_t, StorageError> count_pending(Connection& connection,
                                                   const std::string& extension_id) {
  constexpr std::string_view kFailure = "Failed to count timers: ";
  auto statement = prepared(
      connection, "SELECT COUNT(*) FROM extension_timers WHERE extension_id = ?1 AND fired = 0",
      {extension_id}, kFailure, kFailure);
  if (!statement) return Unexpected(std::move(statement).error());
  auto row = statement->step();
  if (!row) return Unexpected(database_error(kFailure, row.error()));
  return *row ? statement->column_int64(0) : 0;
}

// The time limit sits in the ON clause, not in a WHERE, so the single left-hand row survives with
// NULL timer columns when nothing matches. With now = 100 and unfired timers at 90 and 150, one
// row comes back, for 90, with the flag set. With only the timer at 150, the row holds NULLs but
// the flag is still 1. A timer at exactly 100 is due.
Expected<DueTimers, StorageError> poll_due(Connection& connection, std::int64_t now) {
  // One row at least, so the pending flag arrives when nothing is due.
  auto statement = prepared(
      connection,
      "SELECT t.timer_id, t.extension_id, t.command_id, t.args_json, t.fire_at, t.created_at, "
      "EXISTS (SELECT 1 FROM extension_timers WHERE fired = 0) "
      "FROM (SELECT 1) AS one LEFT JOIN extension_timers AS t ON t.fired = 0 AND t.fire_at <= ?1 "
      "ORDER BY t.fire_at ASC",
      {now}, "Failed to prepare poll_due: ", "Failed to query poll_due: ");
  if (!statement) return Unexpected(std::move(statement).error());
  DueTimers result;
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(database_error("Row error: ", row.error()));
    if (!*row) break;
    // Column 6 follows the six timer columns and has the same value on each row, so assigning it
    // repeatedly does no harm.
    result.any_pending = statement->column_int64(6) != 0;
    // A NULL timer_id marks the placeholder row, which must not be reported as a timer.
    if (!statement->column_is_null(0)) result.due.push_back(read_row(*statement));
  }
  return result;
}

// The `fired = 0` condition lets a timer be marked once; a second call changes no row and keeps
// the first fired_at.
Expected<void, StorageError> mark_fired(Connection& connection, const std::string& extension_id,
                                        const std::string& timer_id, std::int64_t fired_at) {
  auto changed = run(connection,
                     "UPDATE extension_timers SET fired = 1, fired_at = ?3 "
                     "WHERE extension_id = ?1 AND timer_id = ?2 AND fired = 0",
                     {extension_id, timer_id, fired_at}, "Failed to mark fired: ");
  if (!changed) return Unexpected(std::move(changed).error());
  // Zero rows can mean an unknown timer, another extension's timer or one already fired, and the
  // error does not tell these apart.
  if (*changed == 0)
    return Unexpected(StorageError::not_found("No unfired timer \"" + timer_id +
                                              "\" for extension \"" + extension_id + "\""));
  return {};
}

// The cutoff is exclusive: with cutoff 500, a timer fired at 499 goes and one fired at 500 stays.
// Unfired timers are never touched. Returns the number deleted.
Expected<std::size_t, StorageError> prune_old_fired(Connection& connection, std::int64_t cutoff) {
  auto deleted = run(connection,
                     "DELETE FROM extension_timers WHERE fired = 1 AND fired_at IS NOT NULL AND "
                     "fired_at < ?1",
                     {cutoff}, "Failed to prune fired timers: ");
  if (!deleted) return Unexpected(std::move(deleted).error());
  return static_cast<std::size_t>(*deleted);
}

// Deletes pending and fired timers alike, and returns how many rows went.
Expected<std::size_t, StorageError> clear_all_for_extension(Connection& connection,
                                                            const std::string& extension_id) {
  auto deleted = run(connection, "DELETE FROM extension_timers WHERE extension_id = ?1",
                     {extension_id}, "Failed to clear timers: ");
  if (!deleted) return Unexpected(std::move(deleted).error());
  return static_cast<std::size_t>(*deleted);
}

}  // namespace kelvo::storage::timers
