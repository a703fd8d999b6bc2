/*
 * Keeps launch counts, active days, worker fallbacks and an anonymous id in one storage
 * connection, and reads them back as rollups, summaries and stats. Each method that touches the
 * store runs its storage calls inside connection_.with, so a read made of several queries happens
 * under one hold of the lock. Storage errors pass through db_error, and flatten then folds the
 * lock's failure and the operation's own result into one UsageResult. Stored 64-bit counts are
 * narrowed to 32 bits on the way out. Apart from the store, free functions read the sharing mode
 * from settings JSON, write stats as JSON and turn a time into a local day string.
 */
#include <time.h>

#include <limits>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"

#include "kelvo/base/json_text.h"
#include "kelvo/base/uuid.h"
#include "kelvo/storage/usage.h"

#include "kelvo/usage/usage.h"

namespace kelvo::usage {

namespace {

using storage::Connection;
namespace usage_db = storage::usage;

UsageError db_error(const storage::StorageError& error) { return UsageError::db(error.text()); }

// Keeps the low 32 bits, so it wraps and does not saturate: 4294967301 gives 5, and -1 gives
// 4294967295.
std::uint32_t low_32(std::int64_t value) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

// Sums of low-32-bit counts narrow by saturating, as adding them one by one would.
std::uint32_t saturated_32(std::int64_t value) {
  // Without this check a negative total would pass the comparison below and be cast to a huge
  // count: -1 would become 4294967295.
  if (value <= 0) return 0;
  return value >= std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(value);
}

// Maps a lock failure and unwraps the operation's own result.
template <class T>
UsageResult<T> flatten(Expected<UsageResult<T>, LockPoisoned> held) {
  // The outer layer belongs to the lock and the inner one to the operation, so the outer must be
  // checked before it is dereferenced.
  if (!held) return Unexpected(UsageError::lock());
  return std::move(*held);
}

// Runs one write under the store's lock.
template <class Write>
UsageResult<void> write(Guarded<Connection>& connection, Write work) {
  return flatten(connection.with([&](Connection& c) -> UsageResult<void> {
    // The storage error is turned into a UsageError here, so that flatten deals with one error
    // type for both the lock and the write.
    if (auto done = work(c); !done) return Unexpected(db_error(done.error()));
    return {};
  }));
}

// Shared by the file and in-memory openers. A failed open returns the storage error's text as a
// plain string, not a UsageError, and no state is created.
Expected<std::shared_ptr<UsageState>, std::string> open_store(const std::string& file,
                                                              std::shared_ptr<const Clock> clock) {
  auto connection = usage_db::open(file);
  if (!connection) return Unexpected(connection.error().text());
  return std::make_shared<UsageState>(std::move(*connection), std::move(clock));
}

}  // namespace

KELVO_FIELDS(TopItem, id, label, count);
KELVO_FIELDS(UsageStats, active_days, total_launches, top);

// Writes the fields to a temporary value, dumps that to text and parses the text back, so the
// result is built from the dumped text and not from the raw label bytes.
void to_json(kelvo::Json& out, const UsageStats& stats) {
  kelvo::Json ordered;
  fields::write(ordered, stats);
  // Labels are stored text of any bytes.
  out = kelvo::parse_json(kelvo::dump_lossy(ordered));
}

// Falls back to Off at each step: unparsable text, a root or "privacy" that is not an object, a
// missing or non-string mode, or an unknown word. The comparison is case-sensitive, so "Auto" also
// gives Off.
UsageShareMode parse_usage_share_mode(std::string_view settings_json) {
  const auto settings = kelvo::parse_json_or_discarded(settings_json);
  if (settings.is_discarded() || !settings.is_object()) return UsageShareMode::Off;
  auto privacy = settings.find("privacy");
  if (privacy == settings.end() || !privacy->is_object()) return UsageShareMode::Off;
  auto mode = privacy->find("usageShareMode");
  if (mode == privacy->end() || !mode->is_string()) return UsageShareMode::Off;
  if (*mode == "auto") return UsageShareMode::Auto;
  if (*mode == "ask") return UsageShareMode::Ask;
  return UsageShareMode::Off;
}

// Gives the calendar day in the local time zone, so one instant can yield different keys in two
// zones. localtime_r is not required to reread the zone setting, which is why tzset runs first.
std::string day_key(Clock::Wall at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::tzset();
  ::localtime_r(&seconds, &local);
  // A date such as 2024-03-09 needs 10 characters and a terminator, 11 of the 16 bytes. The zero
  // padding makes four-digit years sort as text in date order.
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
  return open_store(std::string(usage_db::kInMemory), std::move(clock));
}

// An id longer than kMaxTargetBytes is dropped before the lock is taken and still reported as
// success; an id of exactly that length is recorded.
UsageResult<void> UsageState::record_launch(std::string_view item_id, const std::string& day) {
  if (item_id.size() > kMaxTargetBytes) return {};
  return write(connection_, [&](Connection& c) { return usage_db::add_launch(c, item_id, day); });
}

UsageResult<void> UsageState::record_active_day(const std::string& day) {
  return write(connection_, [&](Connection& c) { return usage_db::add_active_day(c, day); });
}

// Has the same length rule as record_launch: an overlong id returns success and stores nothing.
UsageResult<void> UsageState::record_worker_fallback(std::string_view extension_id,
                                                     const std::string& day) {
  if (extension_id.size() > kMaxTargetBytes) return {};
  return write(connection_,
               [&](Connection& c) { return usage_db::add_worker_fallback(c, extension_id, day); });
}

// The lookup and the insert share one hold of the lock, so two callers of this object cannot both
// find no id and create different ones.
UsageResult<std::string> UsageState::anon_id() {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<std::string> {
    if (auto stored = usage_db::stored_anon_id(c)) return std::move(*stored);
    const std::string id = new_uuid_v4();
    // A failed insert returns the error and not the new id, so the caller never gets an id that
    // was not stored.
    if (auto inserted = usage_db::insert_anon_id(c, id); !inserted)
      return Unexpected(db_error(inserted.error()));
    return id;
  }));
}

// The new id is made before the lock is taken and returned only once storage has accepted the
// replacement.
UsageResult<std::string> UsageState::reset_anon_id() {
  const std::string id = new_uuid_v4();
  return flatten(connection_.with([&](Connection& c) -> UsageResult<std::string> {
    if (auto stored = usage_db::replace_anon_id(c, id); !stored)
      return Unexpected(db_error(stored.error()));
    return id;
  }));
}

// Both queries run under one lock, so no other caller of this object can write between the active
// flag and the launches. If either fails, the half-filled rollup is discarded.
UsageResult<DayRollup> UsageState::rollup_for_day(const std::string& day) {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<DayRollup> {
    DayRollup rollup{day, false, {}};
    auto active = usage_db::day_active(c, day);
    if (!active) return Unexpected(db_error(active.error()));
    rollup.active = *active;
    auto launches = usage_db::day_launches(c, day);
    if (!launches) return Unexpected(db_error(launches.error()));
    for (auto& launch : *launches) rollup.launches[std::move(launch.target)] = low_32(launch.count);
    return rollup;
  }));
}

UsageResult<std::vector<LaunchRow>> UsageState::all_launches() {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<std::vector<LaunchRow>> {
    auto rows = usage_db::all_launches(c);
    if (!rows) return Unexpected(db_error(rows.error()));
    std::vector<LaunchRow> launches;
    launches.reserve(rows->size());
    for (auto& row : *rows)
      launches.push_back({std::move(row.target), std::move(row.day), low_32(row.count)});
    return launches;
  }));
}

// Narrows with saturated_32 where all_launches uses low_32: a sum of 5000000000 comes out as
// 4294967295, not as 705032704.
UsageResult<LaunchSummary> UsageState::launch_summary() {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<LaunchSummary> {
    auto totals = usage_db::launch_summary(c);
    if (!totals) return Unexpected(db_error(totals.error()));
    LaunchSummary summary;
    summary.days = saturated_32(totals->days);
    summary.items.reserve(totals->items.size());
    for (auto& total : totals->items)
      summary.items.push_back({std::move(total.target), saturated_32(total.launches),
                               saturated_32(total.days), std::move(total.first_day),
                               std::move(total.last_day)});
    return summary;
  }));
}

UsageResult<std::vector<std::vector<std::string>>> UsageState::launch_days_of(
    const std::vector<std::string>& item_ids) {
  using Days = std::vector<std::vector<std::string>>;
  return flatten(connection_.with([&](Connection& c) -> UsageResult<Days> {
    auto days = usage_db::launch_days_of(c, item_ids);
    if (!days) return Unexpected(db_error(days.error()));
    return std::move(*days);
  }));
}

UsageResult<UsageStats> UsageState::stats() {
  return flatten(connection_.with([&](Connection& c) -> UsageResult<UsageStats> {
    UsageStats stats;
    auto days = usage_db::active_day_count(c);
    if (!days) return Unexpected(db_error(days.error()));
    stats.active_days = low_32(*days);
    auto total = usage_db::launch_total(c);
    if (!total) return Unexpected(db_error(total.error()));
    stats.total_launches = low_32(*total);
    auto top = usage_db::top_launched(c);
    if (!top) return Unexpected(db_error(top.error()));
    // The label stays empty because the stored row gives only a target and a count; a reader that
    // wants a name has to supply it.
    for (auto& row : *top)
      stats.top.push_back({std::move(row.target), std::nullopt, low_32(row.count)});
    return stats;
  }));
}

}  // namespace kelvo::usage
