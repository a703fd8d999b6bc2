#include <sqlite3.h>
#include <time.h>

#include "kelvo/base/json.h"

#include "kelvo/base/json_text.h"
#include "kelvo/base/uuid.h"

#include "kelvo/usage/usage.h"

namespace kelvo::usage {

namespace {

using storage::Connection;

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

UsageError db_error(const storage::SqliteError& error) { return UsageError::db(error.display()); }

std::uint32_t low_32(std::int64_t value) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

// Prepares `sql`, binds the texts as ?1, ?2 … and steps once.
storage::SqliteResult<storage::Statement> run(Connection& connection, std::string_view sql,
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

storage::SqliteResult<void> execute(Connection& connection, std::string_view sql,
                                    std::initializer_list<std::string_view> texts) {
  auto statement = run(connection, sql, texts);
  if (!statement) return Unexpected(std::move(statement).error());
  auto stepped = statement->step();
  if (!stepped) return Unexpected(std::move(stepped).error());
  return {};
}

storage::SqliteResult<std::int64_t> single_int(Connection& connection, std::string_view sql,
                                               std::initializer_list<std::string_view> texts) {
  auto statement = run(connection, sql, texts);
  if (!statement) return Unexpected(std::move(statement).error());
  auto row = statement->step();
  if (!row) return Unexpected(std::move(row).error());
  return *row ? statement->column_int64(0) : 0;
}

// Maps a lock failure and unwraps the operation's own result.
template <class T>
UsageResult<T> flatten(Expected<UsageResult<T>, LockPoisoned> held) {
  if (!held) return Unexpected(UsageError::lock());
  return std::move(*held);
}

Expected<std::shared_ptr<UsageState>, std::string> open_store(const std::string& file,
                                                              std::shared_ptr<const Clock> clock) {
  auto connection = Connection::open(file, Connection::Mode::ReadWriteCreate);
  if (!connection) return Unexpected(connection.error().display());
  sqlite3_extended_result_codes(connection->handle(), 1);
  sqlite3_busy_timeout(connection->handle(), 5000);
  if (auto schema = connection->execute_batch(std::string(kSchema)); !schema) {
    return Unexpected(schema.error().display());
  }
  return std::make_shared<UsageState>(std::move(*connection), std::move(clock));
}

}  // namespace

void to_json(kelvo::Json& out, const UsageStats& stats) {
  kelvo::Json top = kelvo::Json::array();
  for (const auto& item : stats.top) {
    kelvo::Json row;
    row["id"] = item.id;
    row["label"] = item.label ? kelvo::Json(*item.label) : kelvo::Json(nullptr);
    row["count"] = item.count;
    top.push_back(std::move(row));
  }
  kelvo::Json ordered;
  ordered["activeDays"] = stats.active_days;
  ordered["totalLaunches"] = stats.total_launches;
  ordered["top"] = std::move(top);
  // Labels are stored text of any bytes.
  out = kelvo::Json::parse(kelvo::dump_lossy(ordered));
}

UsageShareMode parse_usage_share_mode(std::string_view settings_json) {
  const auto settings = kelvo::Json::parse(settings_json, nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) return UsageShareMode::Off;
  auto privacy = settings.find("privacy");
  if (privacy == settings.end() || !privacy->is_object()) return UsageShareMode::Off;
  auto mode = privacy->find("usageShareMode");
  if (mode == privacy->end() || !mode->is_string()) return UsageShareMode::Off;
  if (*mode == "auto") return UsageShareMode::Auto;
  if (*mode == "ask") return UsageShareMode::Ask;
  return UsageShareMode::Off;
}

std::string day_key(Clock::Wall at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::tzset();
  ::localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

Expected<std::shared_ptr<UsageState>, std::string> UsageState::open(
    const std::string& file, std::shared_ptr<const Clock> clock) {
  return open_store(file, std::move(clock));
}

Expected<std::shared_ptr<UsageState>, std::string> UsageState::in_memory(
    std::shared_ptr<const Clock> clock) {
  return open_store(":memory:", std::move(clock));
}

UsageResult<void> UsageState::record_launch(std::string_view item_id, const std::string& day) {
  if (item_id.size() > kMaxTargetBytes) return {};
  return flatten(connection_.with([&](Connection& c) -> UsageResult<void> {
    auto done = execute(c,
                        "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
                        "VALUES ('launch', ?1, ?2, 1, 0)\n"
                        "ON CONFLICT(event_type, target, day)\n"
                        "DO UPDATE SET count = count + 1",
                        {item_id, day});
    if (!done) return Unexpected(db_error(done.error()));
    return {};
  }));
}

UsageResult<void> UsageState::record_active_day(const std::string& day) {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<void> {
    auto done = execute(c,
                        "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
                        "VALUES ('heartbeat', '', ?1, 1, 0)\n"
                        "ON CONFLICT(event_type, target, day) DO NOTHING",
                        {day});
    if (!done) return Unexpected(db_error(done.error()));
    return {};
  }));
}

UsageResult<void> UsageState::record_worker_fallback(std::string_view extension_id,
                                                     const std::string& day) {
  if (extension_id.size() > kMaxTargetBytes) return {};
  return flatten(connection_.with([&](Connection& c) -> UsageResult<void> {
    auto done = execute(c,
                        "INSERT INTO usage_events (event_type, target, day, count, sent)\n"
                        "VALUES ('worker_fallback', ?1, ?2, 1, 1)\n"
                        "ON CONFLICT(event_type, target, day)\n"
                        "DO UPDATE SET count = count + 1",
                        {extension_id, day});
    if (!done) return Unexpected(db_error(done.error()));
    return {};
  }));
}

UsageResult<std::string> UsageState::anon_id() {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<std::string> {
    if (auto read = run(c, "SELECT value FROM usage_meta WHERE key='anon_id'", {})) {
      auto row = read->step();
      if (row && *row && !read->column_is_null(0)) return read->column_text(0);
    }
    const std::string id = new_uuid_v4();
    auto stored = execute(c, "INSERT INTO usage_meta (key, value) VALUES ('anon_id', ?1)", {id});
    if (!stored) return Unexpected(db_error(stored.error()));
    return id;
  }));
}

UsageResult<std::string> UsageState::reset_anon_id() {
  const std::string id = new_uuid_v4();
  return flatten(connection_.with([&](Connection& c) -> UsageResult<std::string> {
    auto stored = execute(c,
                          "INSERT INTO usage_meta (key, value) VALUES ('anon_id', ?1)\n"
                          "ON CONFLICT(key) DO UPDATE SET value = ?1",
                          {id});
    if (!stored) return Unexpected(db_error(stored.error()));
    return id;
  }));
}

UsageResult<DayRollup> UsageState::rollup_for_day(const std::string& day) {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<DayRollup> {
    DayRollup rollup{day, false, {}};
    auto heartbeats = single_int(
        c, "SELECT COUNT(*) FROM usage_events WHERE event_type='heartbeat' AND day=?1", {day});
    if (!heartbeats) return Unexpected(db_error(heartbeats.error()));
    rollup.active = *heartbeats > 0;
    auto launches = run(
        c, "SELECT target, count FROM usage_events WHERE event_type='launch' AND day=?1", {day});
    if (!launches) return Unexpected(db_error(launches.error()));
    while (true) {
      auto row = launches->step();
      if (!row) return Unexpected(db_error(row.error()));
      if (!*row) break;
      rollup.launches[launches->column_text(0)] = low_32(launches->column_int64(1));
    }
    return rollup;
  }));
}

UsageResult<std::vector<LaunchRow>> UsageState::all_launches() {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<std::vector<LaunchRow>> {
    auto rows = run(c, "SELECT target, day, count FROM usage_events WHERE event_type='launch'", {});
    if (!rows) return Unexpected(db_error(rows.error()));
    std::vector<LaunchRow> launches;
    while (true) {
      auto row = rows->step();
      if (!row) return Unexpected(db_error(row.error()));
      if (!*row) break;
      launches.push_back(
          {rows->column_text(0), rows->column_text(1), low_32(rows->column_int64(2))});
    }
    return launches;
  }));
}

UsageResult<UsageStats> UsageState::stats() {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<UsageStats> {
    UsageStats stats;
    auto days = single_int(c, "SELECT COUNT(*) FROM usage_events WHERE event_type='heartbeat'", {});
    if (!days) return Unexpected(db_error(days.error()));
    stats.active_days = low_32(*days);
    auto total = single_int(
        c, "SELECT COALESCE(SUM(count),0) FROM usage_events WHERE event_type='launch'", {});
    if (!total) return Unexpected(db_error(total.error()));
    stats.total_launches = low_32(*total);
    auto top = run(c,
                   "SELECT target, SUM(count) AS c FROM usage_events\n"
                   "WHERE event_type='launch' GROUP BY target ORDER BY c DESC LIMIT 20",
                   {});
    if (!top) return Unexpected(db_error(top.error()));
    while (true) {
      auto row = top->step();
      if (!row) return Unexpected(db_error(row.error()));
      if (!*row) break;
      stats.top.push_back({top->column_text(0), std::nullopt, low_32(top->column_int64(1))});
    }
    return stats;
  }));
}

}  // namespace kelvo::usage
