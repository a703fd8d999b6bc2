#pragma once
// Local usage statistics in "usage.db", a database of their own: launches
// per item and local day, one active-day mark a day, worker fall-backs per
// extension and day (never reported), and one anonymous installation id.
// When the file cannot be used the store runs in memory for the process, so
// after start-up it always exists.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/guarded.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/connection.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::usage {

// Targets longer than this (ids are short; a longer one is a caller's bug)
// are not recorded, so no call can make a row of unbounded size.
inline constexpr std::size_t kMaxTargetBytes = 1024;

class UsageError {
 public:
  static UsageError db(std::string text) { return UsageError(std::move(text), false); }
  static UsageError lock() { return UsageError({}, true); }
  bool is_lock() const { return lock_; }
  // "usage db error: …" or "usage lock poisoned".
  std::string message() const { return lock_ ? "usage lock poisoned" : "usage db error: " + text_; }
  AppError to_app_error() const { return lock_ ? AppError::lock() : AppError::database(text_); }

 private:
  UsageError(std::string text, bool lock) : text_(std::move(text)), lock_(lock) {}
  std::string text_;
  bool lock_;
};

template <class T>
using UsageResult = Expected<T, UsageError>;

struct TopItem {
  std::string id;
  std::optional<std::string> label;
  std::uint32_t count = 0;
};

struct UsageStats {
  std::uint32_t active_days = 0;
  std::uint32_t total_launches = 0;
  std::vector<TopItem> top;  // at most 20, highest first
};
void to_json(kelvo::Json& out, const UsageStats& stats);

struct DayRollup {
  std::string day;
  bool active = false;
  std::map<std::string, std::uint32_t> launches;
};

struct LaunchRow {
  std::string item_id;
  std::string day;
  std::uint32_t count = 0;
};

// An item's launches over all days, saturating, and its days, with the first
// and last day key.
struct ItemLaunches {
  std::string item_id;
  std::uint32_t launches = 0;
  std::uint32_t days = 0;
  std::string first_day;
  std::string last_day;
};

struct LaunchSummary {
  std::vector<ItemLaunches> items;
  std::uint32_t days = 0;  // distinct days with any launch
};

enum class UsageShareMode { Off, Ask, Auto };
// From the whole settings object as JSON text: "privacy"."usageShareMode".
UsageShareMode parse_usage_share_mode(std::string_view settings_json);

// The local date of `at` in the system's time zone, "%Y-%m-%d".
std::string day_key(Clock::Wall at);

class UsageState {
 public:
  // "usage.db" at `file`, created with its folder when missing, or an
  // in-memory database for ":memory:".
  static Expected<std::shared_ptr<UsageState>, std::string> open(
      const std::string& file, std::shared_ptr<const Clock> clock);
  static Expected<std::shared_ptr<UsageState>, std::string> in_memory(
      std::shared_ptr<const Clock> clock);

  // Today's day key by the store's clock.
  std::string local_day() const { return day_key(clock_->wall_now()); }
  const Clock& clock() const { return *clock_; }

  UsageResult<void> record_launch(std::string_view item_id, const std::string& day);
  UsageResult<void> record_active_day(const std::string& day);
  UsageResult<void> record_worker_fallback(std::string_view extension_id, const std::string& day);
  UsageResult<std::string> anon_id();
  UsageResult<std::string> reset_anon_id();
  UsageResult<DayRollup> rollup_for_day(const std::string& day);
  UsageResult<std::vector<LaunchRow>> all_launches();
  // The launch rows summed per item, one row read per item.
  UsageResult<LaunchSummary> launch_summary();
  // Each item's launch days, in the order of `item_ids`.
  UsageResult<std::vector<std::vector<std::string>>> launch_days_of(
      const std::vector<std::string>& item_ids);
  // Labels unset; the caller fills them outside this store's lock.
  UsageResult<UsageStats> stats();

  // Runs `work(Connection&)` under the store's lock (the report's own statements).
  template <class F>
  auto with_connection(F&& work) {
    return connection_.with(std::forward<F>(work));
  }

  UsageState(storage::Connection connection, std::shared_ptr<const Clock> clock)
      : connection_(std::move(connection)), clock_(std::move(clock)) {}

 private:
  Guarded<storage::Connection> connection_;
  std::shared_ptr<const Clock> clock_;
};

// Registers the store unless one is; "usage.db" in the data directory, else
// in memory with a warning. Fails only when memory fails too.
Expected<void, std::string> init_usage(host::ManagedState& registry, const host::InstallEnv& env);

// The area's install: the store, then the reporter over it (report.h).
Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv& env);
// The area's start, before the services install: check_unsent_usage_day (report.h).
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::usage
