#include "kelvo/storage/usage.h"

#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <system_error>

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

StorageError failed(SqliteError error) { return StorageError::sqlite(std::move(error)); }

// Prepares `sql` and binds the texts as ?1, ?2 …
SqliteResult<Statement> prepared(Connection& connection, std::string_view sql,
                                 std::initializer_list<std::string_view> texts) {
  auto statement = connection.prepare(sql);
  if (!statement) return statement;
  int index = 1;
  for (auto text : texts) {
    if (auto bound = statement->bind(index++, text); !bound)
      return Unexpected(std::move(bound).error());
  }
  return statement;
}

Expected<void, StorageError> execute(Connection& connection, std::string_view sql,
                                     std::initializer_list<std::string_view> texts) {
  auto statement = prepared(connection, sql, texts);
  if (!statement) return Unexpected(failed(std::move(statement).error()));
  if (auto stepped = statement->step(); !stepped)
    return Unexpected(failed(std::move(stepped).error()));
  return {};
}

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
  while (true) {
    auto row = statement->step();
    if (!row) return Unexpected(failed(std::move(row).error()));
    if (!*row) break;
    rows.push_back(read(*statement));
  }
  return rows;
}

TargetCount target_count(const Statement& row) { return {row.column_text(0), row.column_int64(1)}; }

}  // namespace

Expected<Connection, StorageError> open(const std::string& file) {
  if (file != kInMemory) {
    std::error_code created;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), created);
    if (created) return Unexpected(StorageError::io(created.message()));
  }
  auto connection = Connection::open(file, Connection::Mode::ReadWriteCreate);
  if (!connection) return Unexpected(failed(std::move(connection).error()));
  sqlite3_extended_result_codes(connection->handle(), 1);
  sqlite3_busy_timeout(connection->handle(), 5000);
  if (auto schema = connection->execute_batch(std::string(kSchema)); !schema)
    return Unexpected(failed(std::move(schema).error()));
  return std::move(*connection);
}

Expected<void, StorageError> add_launch(Connection& connection, std::string_view item_id,
                                        std::string_view day) {
  return execute(connection,
                 "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
                 "VALUES ('launch', ?1, ?2, 1, 0)\n"
                 "ON CONFLICT(event_type, target, day)\n"
                 "DO UPDATE SET count = count + 1",
                 {item_id, day});
}

Expected<void, StorageError> add_active_day(Connection& connection, std::string_view day) {
  return execute(connection,
                 "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
                 "VALUES ('heartbeat', '', ?1, 1, 0)\n"
                 "ON CONFLICT(event_type, target, day) DO NOTHING",
                 {day});
}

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

std::optional<std::string> stored_anon_id(Connection& connection) {
  auto read = prepared(connection, "SELECT value FROM usage_meta WHERE key='anon_id'", {});
  if (!read) return std::nullopt;
  auto row = read->step();
  if (!row || !*row || read->column_is_null(0)) return std::nullopt;
  return read->column_text(0);
}

Expected<void, StorageError> insert_anon_id(Connection& connection, std::string_view id) {
  return execute(connection, "INSERT INTO usage_meta (key, value) VALUES ('anon_id', ?1)", {id});
}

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

Expected<std::vector<TargetCount>, StorageError> day_launches(Connection& connection,
                                                              std::string_view day) {
  return rows_of<TargetCount>(
      connection, "SELECT target, count FROM usage_events WHERE event_type='launch' AND day=?1",
      {day}, target_count);
}

Expected<std::vector<LaunchEvent>, StorageError> all_launches(Connection& connection) {
  return rows_of<LaunchEvent>(
      connection, "SELECT target, day, count FROM usage_events WHERE event_type='launch'", {},
      [](const Statement& row) {
        return LaunchEvent{row.column_text(0), row.column_text(1), row.column_int64(2)};
      });
}

Expected<std::int64_t, StorageError> active_day_count(Connection& connection) {
  return single_int(connection, "SELECT COUNT(*) FROM usage_events WHERE event_type='heartbeat'",
                    {});
}

Expected<std::int64_t, StorageError> launch_total(Connection& connection) {
  return single_int(
      connection, "SELECT COALESCE(SUM(count),0) FROM usage_events WHERE event_type='launch'", {});
}

Expected<std::vector<TargetCount>, StorageError> top_launched(Connection& connection) {
  return rows_of<TargetCount>(connection,
                              "SELECT target, SUM(count) AS c FROM usage_events\n"
                              "WHERE event_type='launch' GROUP BY target ORDER BY c DESC LIMIT 20",
                              {}, target_count);
}

Expected<bool, StorageError> day_sent(Connection& connection, std::string_view day) {
  auto statement = prepared(
      connection, "SELECT COUNT(*), COALESCE(SUM(sent = 0), 0) FROM usage_events WHERE day = ?1",
      {day});
  if (!statement) return Unexpected(failed(std::move(statement).error()));
  auto row = statement->step();
  if (!row) return Unexpected(failed(std::move(row).error()));
  return *row && statement->column_int64(0) > 0 && statement->column_int64(1) == 0;
}

Expected<void, StorageError> mark_day_sent(Connection& connection, std::string_view day) {
  return execute(connection, "UPDATE usage_events SET sent = 1 WHERE day = ?1", {day});
}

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
