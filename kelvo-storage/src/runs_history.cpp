/*
 * Stores runs as rows of a SQLite table and reads them back, with kind and status held as text.
 * Writing a run also prunes the table, and both pruning and clearing hand back the ids of the
 * deleted rows, so the caller can tell which runs are gone. Database errors are turned into
 * storage errors at each step and end the call, whereas a row with an unknown kind or status is
 * merely passed over when listing.
 */
#include "kelvo/storage/runs_history.h"

#include <array>

#include "kelvo/base/log.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::runs_history {

namespace {

// Indexed by the enum's value, so the names must stand in the enumerators' order. They are also
// what the table holds: after a name changes, rows written with the old one are skipped by
// list_recent.
constexpr const auto& kKinds = kRunKindNames;
constexpr const auto& kStatuses = kRunStatusNames;
// Also indexed by RunStatus; a new status needs its entry here, or variant_name reads past the
// end.
constexpr std::array<std::string_view, 5> kVariants = {"Pending", "Running", "Succeeded", "Failed",
                                                       "Cancelled"};

// Rows outside the newest kRetainedRuns by end (start where unfinished).
constexpr std::string_view kEvictedCondition =
    " FROM runs_history WHERE id NOT IN (SELECT id FROM runs_history ORDER BY "
    "COALESCE(ended_at, started_at) DESC, started_at DESC LIMIT ?1)";

StorageError failure(const SqliteError& error) { return StorageError::database(error.display()); }

template <class T>
SqliteResult<void> bind_optional(Statement& statement, int index, const std::optional<T>& value) {
  if (!value) return statement.bind_null(index);
  // The branch must be chosen at compile time, because a string has no cast to an integer.
  if constexpr (std::is_same_v<T, std::string>)
    return statement.bind(index, std::string_view(*value));
  else
    return statement.bind(index, static_cast<std::int64_t>(*value));
}

// Keeps NULL apart from an empty string, which comes back as a value.
std::optional<std::string> optional_text(const Statement& statement, int column) {
  if (statement.column_is_null(column)) return std::nullopt;
  return statement.column_text(column);
}

}  // namespace

std::string_view to_string(RunKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view to_string(RunStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }
std::string_view variant_name(RunStatus status) {
  return kVariants[static_cast<std::size_t>(status)];
}

// The match is exact, including case; the index found is the enum's value, the reverse of
// to_string.
std::optional<RunKind> run_kind_from(std::string_view text) {
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i] == text) return static_cast<RunKind>(i);
  return std::nullopt;
}

std::optional<RunStatus> run_status_from(std::string_view text) {
  for (std::size_t i = 0; i < kStatuses.size(); ++i)
    if (kStatuses[i] == text) return static_cast<RunStatus>(i);
  return std::nullopt;
}

bool is_terminal(RunStatus status) {
  return status == RunStatus::Succeeded || status == RunStatus::Failed ||
         status == RunStatus::Cancelled;
}

// Expects the id in the first column. `number` fills ?1, so it is left out only for SQL without a
// parameter.
Expected<std::vector<std::string>, StorageError> select_ids(Connection& connection,
                                                            std::string_view sql,
                                                            std::optional<std::int64_t> number) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(failure(statement.error()));
  if (number)
    if (auto bound = statement->bind(1, *number); !bound) return Unexpected(failure(bound.error()));
  std::vector<std::string> ids;
  // A step gives an error, true for a row or false at the end; an error midway drops the ids
  // gathered so far.
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(failure(row.error()));
    if (!*row) break;
    ids.push_back(statement->column_text(0));
  }
  return ids;
}

// Returns the ids evicted to make room, usually none. The new run can be among them: in a full
// table whose runs all ended after 500, one that ended at 400 ranks last and goes at once. An
// unfinished run ranks by its start, so a long one can be evicted while it still runs.
Expected<std::vector<std::string>, StorageError> insert(Connection& connection, const Run& run) {
  // OR REPLACE drops a row that clashes on a unique key and writes a new one, so a column missing
  // from this list would fall back to its default instead of keeping its old value.
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO runs_history (id, kind, label, status, extension_id, started_at, "
      "ended_at, cancellable, error_message, subject_id, tail_output, quiet_success) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!statement) return Unexpected(failure(statement.error()));
  // The binds run in the order listed and are checked afterwards, so the error reported is that of
  // the lowest failing parameter.
  const SqliteResult<void> bound[] = {
      statement->bind(1, std::string_view(run.id)),
      statement->bind(2, to_string(run.kind)),
      statement->bind(3, std::string_view(run.label)),
      statement->bind(4, to_string(run.status)),
      bind_optional(*statement, 5, run.extension_id),
      statement->bind(6, run.started_at),
      bind_optional(*statement, 7, run.ended_at),
      statement->bind(8, std::int64_t{run.cancellable ? 1 : 0}),
      bind_optional(*statement, 9, run.error_message),
      bind_optional(*statement, 10, run.subject_id),
      bind_optional(*statement, 11, run.tail_output),
      statement->bind(12, std::int64_t{run.quiet_success ? 1 : 0}),
  };
  for (const auto& result : bound)
    if (!result) return Unexpected(failure(result.error()));
  if (auto stepped = statement->step(); !stepped) return Unexpected(failure(stepped.error()));

  // The ids must be read before the DELETE, after which the condition matches nothing. Both
  // statements share the condition and the limit, so they pick the same rows as long as the table
  // does not change in between.
  auto evicted =
      select_ids(connection, "SELECT id" + std::string(kEvictedCondition), kRetainedRuns);
  if (!evicted || evicted->empty()) return evicted;
  auto removal = connection.prepare("DELETE" + std::string(kEvictedCondition));
  if (!removal) return Unexpected(failure(removal.error()));
  if (auto b = removal->bind(1, kRetainedRuns); !b) return Unexpected(failure(b.error()));
  if (auto stepped = removal->step(); !stepped) return Unexpected(failure(stepped.error()));
  return evicted;
}

// Ordered by start alone, unlike eviction, which goes by end. Skipped rows count towards the
// limit: with a limit of 10 and one unknown status among those rows, 9 runs come back.
Expected<std::vector<Run>, StorageError> list_recent(Connection& connection, std::uint64_t limit) {
  auto statement = connection.prepare(
      "SELECT id, kind, label, status, extension_id, started_at, ended_at, cancellable, "
      "error_message, subject_id, tail_output, COALESCE(quiet_success, 0) FROM runs_history "
      "ORDER BY started_at DESC LIMIT ?1");
  if (!statement) return Unexpected(failure(statement.error()));
  // SQLite's integers are signed and a negative LIMIT means no limit: unclamped, the largest
  // uint64 would turn into -1.
  const auto bounded = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(INT64_MAX)));
  if (auto b = statement->bind(1, bounded); !b) return Unexpected(failure(b.error()));
  std::vector<Run> runs;
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(failure(row.error()));
    if (!*row) break;
    // Result columns count from 0 in the order of the SELECT, whereas bound parameters count from
    // 1.
    const auto kind = run_kind_from(statement->column_text(1));
    const auto status = run_status_from(statement->column_text(3));
    if (!kind || !status) {
      // The row's texts stay out of the log: only that one was passed over.
      log_warn("runs_history", "skipping a history row of unknown kind or status");
      continue;
    }
    Run run;
    run.id = statement->column_text(0);
    run.kind = *kind;
    run.label = statement->column_text(2);
    run.status = *status;
    run.extension_id = optional_text(*statement, 4);
    run.started_at = statement->column_int64(5);
    // NULL leaves ended_at unset, which marks a run without an end.
    if (!statement->column_is_null(6)) run.ended_at = statement->column_int64(6);
    run.cancellable = statement->column_int64(7) != 0;
    run.error_message = optional_text(*statement, 8);
    run.subject_id = optional_text(*statement, 9);
    run.tail_output = optional_text(*statement, 10);
    run.quiet_success = statement->column_int64(11) != 0;
    runs.push_back(std::move(run));
  }
  return runs;
}

Expected<std::vector<std::string>, StorageError> delete_all(Connection& connection) {
  // Read first, since the ids are gone once the rows are deleted.
  auto ids = select_ids(connection, "SELECT id FROM runs_history");
  if (!ids) return ids;
  if (auto deleted = connection.execute_batch("DELETE FROM runs_history"); !deleted)
    return Unexpected(failure(deleted.error()));
  return ids;
}

}  // namespace kelvo::storage::runs_history
