#pragma once
// The usage statistics' own database ("usage.db", apart from the main one):
// the table usage_events (launches per item and day, one heartbeat a day,
// worker fall-backs) and usage_meta (the anonymous id), with a summary of the
// launch rows per item and per day that the file's own triggers keep. Each
// operation runs on the connection it is given; SQLite's failures are Sqlite
// errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::usage {

// A count of one target, e.g. an item's launches.
struct TargetCount {
  std::string target;
  std::int64_t count = 0;
};

struct LaunchEvent {
  std::string target;
  std::string day;
  std::int64_t count = 0;
};

// An item's launches over all days: the sum of the low 32 bits of each day's
// count, its days (one row each), and its first and last day as text.
struct LaunchTotal {
  std::string target;
  std::int64_t launches = 0;
  std::int64_t days = 0;
  std::string first_day;
  std::string last_day;
};

struct LaunchSummary {
  std::vector<LaunchTotal> items;
  std::int64_t days = 0;  // distinct days with any launch
};

inline constexpr std::string_view kInMemory = ":memory:";

// The file, created with its folder when missing, or an in-memory database
// for kInMemory, with the tables and indexes in place.
Expected<Connection, StorageError> open(const std::string& file);

// One more launch of the item on the day.
Expected<void, StorageError> add_launch(Connection& connection, std::string_view item_id,
                                        std::string_view day);
// The day's heartbeat; a second one changes nothing.
Expected<void, StorageError> add_active_day(Connection& connection, std::string_view day);
// One more fall-back of the extension on the day, stored as sent: never reported.
Expected<void, StorageError> add_worker_fallback(Connection& connection,
                                                 std::string_view extension_id,
                                                 std::string_view day);

// The stored anonymous id; a failed read counts as none.
std::optional<std::string> stored_anon_id(Connection& connection);
// Stores the first id; fails when one is stored.
Expected<void, StorageError> insert_anon_id(Connection& connection, std::string_view id);
// Stores the id in place of any.
Expected<void, StorageError> replace_anon_id(Connection& connection, std::string_view id);

// Whether the day has its heartbeat.
Expected<bool, StorageError> day_active(Connection& connection, std::string_view day);
Expected<std::vector<TargetCount>, StorageError> day_launches(Connection& connection,
                                                              std::string_view day);
Expected<std::vector<LaunchEvent>, StorageError> all_launches(Connection& connection);
// From the running summary the file's triggers keep: one row per launched item.
Expected<LaunchSummary, StorageError> launch_summary(Connection& connection);
// Each target's launch days, in the order of `targets`.
Expected<std::vector<std::vector<std::string>>, StorageError> launch_days_of(
    Connection& connection, const std::vector<std::string>& targets);
Expected<std::int64_t, StorageError> active_day_count(Connection& connection);
Expected<std::int64_t, StorageError> launch_total(Connection& connection);
// The 20 most launched targets with their sums, highest first.
Expected<std::vector<TargetCount>, StorageError> top_launched(Connection& connection);

// Whether the day has rows and all of them are marked sent.
Expected<bool, StorageError> day_sent(Connection& connection, std::string_view day);
Expected<void, StorageError> mark_day_sent(Connection& connection, std::string_view day);
// The most recent day before `day` with an unsent row; a failed read counts as none.
std::optional<std::string> latest_unsent_day_before(Connection& connection, std::string_view day);

}  // namespace kelvo::storage::usage
