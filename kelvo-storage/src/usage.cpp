/*
 * Counts launches, active days and worker fallbacks in an SQLite file, one row per event type,
 * target and day, and answers statistics from those rows. Opening a file creates the tables and
 * then makes sure the launch summary exists; from then on triggers update it as part of each write
 * to the events, so the writers here never mention it. The `sent` column tracks which days have
 * been handed on: a caller finds an unsent day, reads its rows and marks it sent. Most functions
 * pass SQLite errors up, but two lookups return an empty optional instead.
 */
#include "kelvo/storage/usage.h"

#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "transaction.h"

namespace kelvo::storage::usage {

namespace {

// The indexes keep the statistics, a day's rollup and the start-up lookup
// fast on years of rows: the totals one covers the per-item sums, the other
// two serve the lookups by day.
constexpr std::string_view kSchema = R"(PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS usage_events (
  event_type TEXT NOT NULL,        -- 'launch' | 'heartbeat' | 'worker_fallback' (local-only)
  target     TEXT NOT NULL,        -- item id, '' for heartbeat
  day        TEXT NOT NULL,        -- 'YYYY-MM-DD' local date
  count      INTEGER NOT NULL DEFAULT 0,
  sent       INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (event_type, target, day)
);
CREATE TABLE IF NOT EXISTS usage_meta (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_usage_events_totals ON usage_events(event_type, target, count);
CREATE INDEX IF NOT EXISTS idx_usage_events_day ON usage_events(day, event_type);
CREATE INDEX IF NOT EXISTS idx_usage_events_unsent ON usage_events(sent, day);)";

// A running summary of the launch rows, kept by triggers in the file itself
// so that every writer keeps it exact: per item its launches (the low 32 bits
// of each day's count, summed), its days, first and last day; per day the
// items launched on it. The walkthrough reads it instead of every launch row.
constexpr std::string_view kLaunchSummary = R"(DROP TRIGGER IF EXISTS usage_launch_added;
DROP TRIGGER IF EXISTS usage_launch_counted;
DROP TRIGGER IF EXISTS usage_launch_moved;
DROP TRIGGER IF EXISTS usage_launch_removed;
DROP TABLE IF EXISTS usage_launch_totals;
DROP TABLE IF EXISTS usage_launch_days;
CREATE TABLE usage_launch_totals (
  target    TEXT PRIMARY KEY,
  launches  INTEGER NOT NULL,
  days      INTEGER NOT NULL,
  first_day TEXT NOT NULL,
  last_day  TEXT NOT NULL
);
CREATE TABLE usage_launch_days (
  day     TEXT PRIMARY KEY,
  targets INTEGER NOT NULL
);
CREATE TRIGGER usage_launch_added AFTER INSERT ON usage_events
WHEN NEW.event_type = 'launch' BEGIN
  INSERT INTO usage_launch_totals (target, launches, days, first_day, last_day)
  VALUES (NEW.target, NEW.count & 4294967295, 1, NEW.day, NEW.day)
  ON CONFLICT(target) DO UPDATE SET launches = launches + excluded.launches, days = days + 1,
    first_day = MIN(first_day, excluded.first_day), last_day = MAX(last_day, excluded.last_day);
  INSERT INTO usage_launch_days (day, targets) VALUES (NEW.day, 1)
  ON CONFLICT(day) DO UPDATE SET targets = targets + 1;
END;
CREATE TRIGGER usage_launch_counted AFTER UPDATE OF count ON usage_events
WHEN NEW.event_type = 'launch' AND OLD.event_type IS NEW.event_type
  AND OLD.target IS NEW.target AND OLD.day IS NEW.day BEGIN
  UPDATE usage_launch_totals
  SET launches = launches - (OLD.count & 4294967295) + (NEW.count & 4294967295)
  WHERE target = NEW.target;
END;
CREATE TRIGGER usage_launch_moved AFTER UPDATE OF event_type, target, day ON usage_events
WHEN (OLD.event_type = 'launch' OR NEW.event_type = 'launch') AND
  (OLD.event_type IS NOT NEW.event_type OR OLD.target IS NOT NEW.target OR OLD.day IS NOT NEW.day)
BEGIN
  DELETE FROM usage_launch_totals WHERE target IN (OLD.target, NEW.target);
  INSERT INTO usage_launch_totals (target, launches, days, first_day, last_day)
  SELECT target, SUM(count & 4294967295), COUNT(*), MIN(day), MAX(day) FROM usage_events
  WHERE event_type = 'launch' AND target IN (OLD.target, NEW.target) GROUP BY target;
  DELETE FROM usage_launch_days WHERE day IN (OLD.day, NEW.day);
  INSERT INTO usage_launch_days (day, targets)
  SELECT day, COUNT(*) FROM usage_events
  WHERE event_type = 'launch' AND day IN (OLD.day, NEW.day) GROUP BY day;
END;
CREATE TRIGGER usage_launch_removed AFTER DELETE ON usage_events
WHEN OLD.event_type = 'launch' BEGIN
  DELETE FROM usage_launch_totals WHERE target = OLD.target;
  INSERT INTO usage_launch_totals (target, launches, days, first_day, last_day)
  SELECT target, SUM(count & 4294967295), COUNT(*), MIN(day), MAX(day) FROM usage_events
  WHERE event_type = 'launch' AND target = OLD.target GROUP BY target;
  UPDATE usage_launch_days SET targets = targets - 1 WHERE day = OLD.day;
  DELETE FROM usage_launch_days WHERE day = OLD.day AND targets <= 0;
END;
INSERT INTO usage_launch_totals (target, launches, days, first_day, last_day)
SELECT target, SUM(count & 4294967295), COUNT(*), MIN(day), MAX(day) FROM usage_events
WHERE event_type = 'launch' GROUP BY target;
INSERT INTO usage_launch_days (day, targets)
SELECT day, COUNT(*) FROM usage_events WHERE event_type = 'launch' GROUP BY day;)";

// The summary's two tables and four triggers.
constexpr std::string_view kLaunchSummaryParts =
    "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name IN "
    "('usage_launch_totals', 'usage_launch_days')) OR (type = 'trigger' AND name IN "
    "('usage_launch_added', 'usage_launch_counted', 'usage_launch_moved', "
    "'usage_launch_removed'))";

// Used for each SQLite failure in these functions, so the result code stays available to callers
// beside the message.
StorageError failed(SqliteError error) { return StorageError::sqlite(std::move(error)); }

// Prepares `sql` and binds the texts as ?1, ?2 …
SqliteResult<Statement> prepared(Connection& connection, std::string_view sql,
                                 std::initializer_list<std::string_view> texts) {
  auto statement = connection.prepare(sql);
  if (!statement) return statement;
  int index = 1;
  for (auto text : texts) {
    // SQLite numbers its parameters from 1, so the first text goes to ?1. The first bind that
    // fails ends the loop, and the half-bound statement is dropped.
    if (auto bound = statement->bind(index++, text); !bound)
      return Unexpected(std::move(bound).error());
  }
  return statement;
}

// One step is enough, because the statements passed here are writes that return no rows. The
// number of rows changed is not reported, so an update that matches nothing succeeds.
Expected<void, StorageError> execute(Connection& connection, std::string_view sql,
                                     std::initializer_list<std::string_view> texts) {
  auto statement = prepared(connection, sql, texts);
  if (!statement) return Unexpected(failed(std::move(statement).error()));
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(failed(std::move(stepped).error()));
  return {};
}

// Reads the first column of the first row only. No row at all gives 0, the same as a stored zero,
// while a failed step is an error.
Expected<std::int64_t, StorageError> single_int(Connection& connection, std::string_view sql,
                                                std::initializer_list<std::string_view> texts) {
  auto statement = prepared(connection, sql, texts);
  if (!statement) return Unexpected(failed(std::move(statement).error()));
  auto row = statement->step();
  if (!row) return Unexpected(failed(std::move(row).error()));
  return *row ? statement->column_int64(0) : 0;
}

// Every row of the query, each made by `read(statement)`.
template <class Row, class Read>
Expected<std::vector<Row>, StorageError> rows_of(Connection& connection, std::string_view sql,
                                                 std::initializer_list<std::string_view> texts,
                                                 Read read) {
  auto statement = prepared(connection, sql, texts);
  if (!statement) return Unexpected(failed(std::move(statement).error()));
  std::vector<Row> rows;
  // A step has three outcomes: an error, a row to read, or the end. `read` must copy what it needs
  // from the statement, since the next step moves on to another row. An error part way through
  // discards the rows already read.
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(failed(std::move(row).error()));
    if (!*row) break;
    rows.push_back(read(*statement));
  }
  return rows;
}

TargetCount target_count(const Statement& row) { return {row.column_text(0), row.column_int64(1)}; }

// Builds the summary from the rows when any part of it is missing (a file
// from before it, or one whose triggers were dropped), in one transaction so
// no write slips between the rebuild and the triggers. A file whose summary
// is whole needs no write lock.
Expected<void, StorageError> ensure_launch_summary(Connection& connection) {
  // A deferred transaction takes no lock until its first statement, so the check below needs only
  // a read. Any early return rolls back through the destructor, which leaves the old summary in
  // place if the rebuild fails half-way.
  Transaction transaction(connection, "BEGIN DEFERRED");
  if (auto begun = transaction.begin(); !begun) return Unexpected(failed(std::move(begun).error()));
  auto parts = connection.query_int64(kLaunchSummaryParts);
  if (!parts) return Unexpected(failed(std::move(parts).error()));
  // Two tables and four triggers make 6. If one trigger is gone the count is 5 and the whole
  // script runs; it drops whatever is left first, so the creates do not collide. The check goes by
  // name only: a trigger body edited under the same name does not reach files that already hold
  // all six.
  if (*parts != 6) {
    if (auto built = connection.execute_batch(std::string(kLaunchSummary)); !built)
      return Unexpected(failed(std::move(built).error()));
  }
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(failed(std::move(committed).error()));
  return {};
}

}  // namespace

// The order of steps matters: the directory before the file, the connection settings before the
// first SQL, and the schema before the summary, whose triggers and queries need usage_events. Can
// be called again on an existing file, since the schema uses IF NOT EXISTS.
Expected<Connection, StorageError> open(const std::string& file) {
  // An in-memory database has no directory to create. For a real file, directories that already
  // exist are not an error.
  if (file != kInMemory) {
    std::error_code created;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), created);
    if (created) return Unexpected(StorageError::io(created.message()));
  }
  auto connection = Connection::open(file, Connection::Mode::ReadWriteCreate);
  if (!connection) return Unexpected(failed(std::move(connection).error()));
  // From here on SQLite reports the specific code, for instance 1555 for a primary key conflict
  // where the plain code would be 19.
  sqlite3_extended_result_codes(connection->handle(), 1);
  // Waits up to 5000 ms for another connection's lock before giving up with a busy error. Set
  // before the schema runs, because that can already need a lock.
  sqlite3_busy_timeout(connection->handle(), 5000);
  if (auto schema = connection->execute_batch(std::string(kSchema)); !schema)
    return Unexpected(failed(std::move(schema).error()));
  if (auto summary = ensure_launch_summary(*connection); !summary)
    return Unexpected(std::move(summary).error());
  return std::move(*connection);
}

// The first launch of an item on a day inserts a row with count 1, and later ones add 1 to it. The
// insert fires usage_launch_added, the update usage_launch_counted; going from 1 to 2, the latter
// subtracts 1 and adds 2, so the total rises by one. `sent` is left alone on an update, so a row
// already marked sent stays so.
Expected<void, StorageError> add_launch(Connection& connection, std::string_view item_id,
                                        std::string_view day) {
  return execute(connection,
                 "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
                 "VALUES ('launch', ?1, ?2, 1, 0)\n"
                 "ON CONFLICT(event_type, target, day)\n"
                 "DO UPDATE SET count = count + 1",
                 {item_id, day});
}

// Repeated calls on one day change nothing, so a day has at most one heartbeat row.
// active_day_count relies on this when it counts rows as days.
Expected<void, StorageError> add_active_day(Connection& connection, std::string_view day) {
  return execute(connection,
                 "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
                 "VALUES ('heartbeat', '', ?1, 1, 0)\n"
                 "ON CONFLICT(event_type, target, day) DO NOTHING",
                 {day});
}

// Written with sent = 1 from the start, so these rows never make a day look unsent to day_sent or
// latest_unsent_day_before.
Expected<void, StorageError> add_worker_fallback(Connection& connection,
                                                 std::string_view extension_id,
                                                 std::string_view day) {
  return execute(connection,
                 "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
                 "VALUES ('worker_fallback', ?1, ?2, 1, 1)\n"
                 "ON CONFLICT(event_type, target, day)\n"
                 "DO UPDATE SET count = count + 1",
                 {extension_id, day});
}

// A failed query, a missing row and a NULL value all give nullopt, so an empty result does not
// prove that no id is stored.
std::optional<std::string> stored_anon_id(Connection& connection) {
  auto read = prepared(connection, "SELECT value FROM usage_meta WHERE key='anon_id'", {});
  if (!read) return std::nullopt;
  auto row = read->step();
  if (!row || !*row || read->column_is_null(0)) return std::nullopt;
  return read->column_text(0);
}

// A plain insert: if an id is already stored, the primary key makes this fail and the old id
// stays. Use replace_anon_id to overwrite it.
Expected<void, StorageError> insert_anon_id(Connection& connection, std::string_view id) {
  return execute(connection, "INSERT INTO usage_meta (key, value) VALUES ('anon_id', ?1)", {id});
}

// Works whether or not an id exists. ?1 appears twice in the SQL but is bound once.
Expected<void, StorageError> replace_anon_id(Connection& connection, std::string_view id) {
  return execute(connection,
                 "INSERT INTO usage_meta (key, value) VALUES ('anon_id', ?1)\n"
                 "ON CONFLICT(key) DO UPDATE SET value = ?1",
                 {id});
}

Expected<bool, StorageError> day_active(Connection& connection, std::string_view day) {
  auto heartbeats = single_int(
      connection, "SELECT COUNT(*) FROM usage_events WHERE event_type='heartbeat' AND day=?1",
      {day});
  if (!heartbeats) return Unexpected(std::move(heartbeats).error());
  return *heartbeats > 0;
}

// The primary key allows one row per item and day, so `count` is already the day's total and needs
// no SUM.
Expected<std::vector<TargetCount>, StorageError> day_launches(Connection& connection,
                                                              std::string_view day) {
  return rows_of<TargetCount>(
      connection, "SELECT target, count FROM usage_events WHERE event_type='launch' AND day=?1",
      {day}, target_count);
}

// Yields one entry per item and day, not one per launch, in no promised order.
Expected<std::vector<LaunchEvent>, StorageError> all_launches(Connection& connection) {
  return rows_of<LaunchEvent>(
      connection, "SELECT target, day, count FROM usage_events WHERE event_type='launch'", {},
      [](const Statement& row) {
        return LaunchEvent{row.column_text(0), row.column_text(1), row.column_int64(2)};
      });
}

Expected<LaunchSummary, StorageError> launch_summary(Connection& connection) {
  // One statement, so the items and the day count come from one snapshot.
  auto statement = connection.prepare(
      "SELECT target, launches, days, first_day, last_day,\n"
      "(SELECT COUNT(*) FROM usage_launch_days) FROM usage_launch_totals");
  if (!statement) return Unexpected(failed(std::move(statement).error()));
  LaunchSummary summary;
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(failed(std::move(row).error()));
    if (!*row) break;
    summary.items.push_back({statement->column_text(0), statement->column_int64(1),
                             statement->column_int64(2), statement->column_text(3),
                             statement->column_text(4)});
    // The subquery gives the same number on each row: 3 items launched over 2 days set this to 2
    // three times. With no items the loop ends at once and `days` keeps its initial value.
    summary.days = statement->column_int64(5);
  }
  return summary;
}

// The result lines up with `targets` by index. An item without launches gets an empty list, and
// one named twice gets its days twice. The days are not sorted, since the query has no ORDER BY.
Expected<std::vector<std::vector<std::string>>, StorageError> launch_days_of(
    Connection& connection, const std::vector<std::string>& targets) {
  auto statement = connection.prepare(
      "SELECT day FROM usage_events WHERE event_type = 'launch' AND target = ?1");
  if (!statement) return Unexpected(failed(std::move(statement).error()));
  std::vector<std::vector<std::string>> days(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The statement is prepared once and reused. SQLite refuses a new bind on a statement that has
    // been stepped and not reset; on the first pass the reset has nothing to undo.
    statement->reset();
    if (auto bound = statement->bind(1, targets[i]); !bound)
      return Unexpected(failed(std::move(bound).error()));
    while (true) {
      auto row = statement->step();
      if (!row) return Unexpected(failed(std::move(row).error()));
      if (!*row) break;
      days[i].push_back(statement->column_text(0));
    }
  }
  return days;
}

Expected<std::int64_t, StorageError> active_day_count(Connection& connection) {
  return single_int(connection, "SELECT COUNT(*) FROM usage_events WHERE event_type='heartbeat'",
                    {});
}

// SUM over no rows is NULL, which COALESCE turns into 0. This adds the full counts, while the
// summary keeps the low 32 bits of each: a count of 4294967301 adds that much here but only 5
// there.
Expected<std::int64_t, StorageError> launch_total(Connection& connection) {
  return single_int(
      connection, "SELECT COALESCE(SUM(count),0) FROM usage_events WHERE event_type='launch'", {});
}

// Sums each item's days and keeps the 20 highest totals. Items with equal totals come in no fixed
// order, which can decide who takes the last place.
Expected<std::vector<TargetCount>, StorageError> top_launched(Connection& connection) {
  return rows_of<TargetCount>(connection,
                              "SELECT target, SUM(count) AS c FROM usage_events\n"
                              "WHERE event_type='launch' GROUP BY target ORDER BY c DESC LIMIT 20",
                              {}, target_count);
}

// `sent = 0` is 1 for an unsent row, so the sum counts those. Rows with sent 1, 1 and 0 give 3 and
// 1, hence false. A day without rows gives 0 and 0 and is false too, which is why the row count is
// checked as well.
Expected<bool, StorageError> day_sent(Connection& connection, std::string_view day) {
  auto statement = prepared(
      connection, "SELECT COUNT(*), COALESCE(SUM(sent = 0), 0) FROM usage_events WHERE day = ?1",
      {day});
  if (!statement) return Unexpected(failed(std::move(statement).error()));
  auto row = statement->step();
  if (!row) return Unexpected(failed(std::move(row).error()));
  return *row && statement->column_int64(0) > 0 && statement->column_int64(1) == 0;
}

// Marks the day's rows of all event types. No summary trigger fires, since they watch other
// columns. An item first launched on that day afterwards adds a row with sent = 0, and day_sent
// turns false again.
Expected<void, StorageError> mark_day_sent(Connection& connection, std::string_view day) {
  return execute(connection, "UPDATE usage_events SET sent = 1 WHERE day = ?1", {day});
}

// Days are compared as text, which matches calendar order only because of the fixed 'YYYY-MM-DD'
// form. The given day itself is excluded. A failed query gives nullopt, just like having nothing
// left to send.
std::optional<std::string> latest_unsent_day_before(Connection& connection, std::string_view day) {
  auto statement = prepared(
      connection,
      "SELECT day FROM usage_events WHERE sent = 0 AND day < ?1\nORDER BY day DESC LIMIT 1", {day});
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_text(0);
}

}  // namespace kelvo::storage::usage
