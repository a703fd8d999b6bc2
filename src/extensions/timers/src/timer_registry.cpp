/*
 * Validates what extensions ask of their timers and passes it to the storage layer's timer rows,
 * turning rows into TimerDescriptors and storage errors into AppErrors on the way back. The rows
 * are the only record of a timer. The registry itself adds just a shared pending flag, which
 * schedule raises and which is otherwise changed through set_has_pending. Polling and marking are
 * separate calls, so whoever fires a timer has to make both.
 */
#include "timer_registry.h"

#include <limits>
#include <string_view>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/uuid.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"
#include "kelvo/storage/timers.h"

namespace kelvo::timers {

namespace rows = storage::timers;

namespace {

// Storage keeps times as signed integers. Because schedule refuses a fire_at above the signed
// maximum, casting it back to unsigned gives the value that was asked for.
TimerDescriptor from_row(rows::TimerRow row) {
  return {std::move(row.timer_id),
          std::move(row.extension_id),
          std::move(row.command_id),
          std::move(row.args_json),
          static_cast<std::uint64_t>(row.fire_at),
          static_cast<std::uint64_t>(row.created_at)};
}

// Where text that is not JSON goes wrong, worded as every other reading fault.
std::string syntax_fault(std::string_view text) {
  // This second pass is made only for its message: json_accepts has already refused the text but
  // does not say where it fails. The fixed wording at the end covers text in which the cursor
  // finds no fault.
  try {
    JsonCursor cursor(text, true, std::numeric_limits<int>::max());
    cursor.skip_value();
    cursor.expect_end();
  } catch (const JsonReadFailure& e) {
    return e.what();
  }
  return "invalid JSON";
}

// The arguments must be the text of a JSON object; it is stored as sent.
Expected<void, AppError> check_args(const std::string& args_json) {
  // The size is tested first, so oversized text is never parsed. Exactly 65536 bytes still pass.
  if (args_json.size() > kMaxArgsBytes)
    return Unexpected(AppError::validation("args_json is longer than " +
                                           std::to_string(kMaxArgsBytes) + " bytes"));
  if (!kelvo::json_accepts(args_json))
    return Unexpected(
        AppError::validation("args_json is not valid JSON: " + syntax_fault(args_json)));
  // The text is known to be valid JSON here, so its first character after JSON's four whitespace
  // characters settles its kind: " {\"a\":1}" passes, while "[1]" and "7" are refused.
  const auto first = args_json.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || args_json[first] != '{')
    return Unexpected(AppError::validation("args_json must be a JSON object"));
  return {};
}

}  // namespace

KELVO_FIELDS_TO_JSON(TimerDescriptor);

// The flag starts true because the database may hold pending timers from an earlier run, and
// nothing has looked yet.
TimerRegistry::TimerRegistry(std::shared_ptr<const storage::DataStore> store)
    : store_(std::move(store)), has_pending_(std::make_shared<std::atomic<bool>>(true)) {}

// Checks the arguments and both time limits before touching the database, then counts and inserts
// on one connection. The caller supplies now, which is also stored as the creation time.
Expected<std::string, AppError> TimerRegistry::schedule(const std::string& extension_id,
                                                        const std::string& command_id,
                                                        const std::string& args_json,
                                                        std::uint64_t fire_at,
                                                        std::uint64_t now) const {
  if (auto checked = check_args(args_json); !checked) return Unexpected(checked.error());
  // A timer for the present moment is refused too: with now at 5000, a fire_at of 5000 fails and
  // 5001 passes.
  if (fire_at <= now)
    return Unexpected(AppError::validation("fire_at (" + std::to_string(fire_at) +
                                           ") must be strictly greater than now (" +
                                           std::to_string(now) + ")"));
  // SQLite keeps signed 64-bit integers: a larger time would come back
  // negative and fire at once.
  constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (fire_at > kLatest)
    return Unexpected(AppError::validation("fire_at (" + std::to_string(fire_at) +
                                           ") must not exceed " + std::to_string(kLatest)));
  std::string timer_id = new_uuid_v4();
  auto inserted = storage::on_connection(
      *store_, [&](storage::Connection& connection) -> Expected<void, storage::StorageError> {
        auto pending = rows::count_pending(connection, extension_id);
        if (!pending) return Unexpected(std::move(pending).error());
        // The count is taken before the insert, so 999 pending timers leave room for one more and
        // 1000 do not.
        if (*pending >= kMaxPendingPerExtension)
          return Unexpected(storage::StorageError::validation(
              "extension \"" + extension_id + "\" already has " + std::to_string(*pending) +
              " pending timers (max " + std::to_string(kMaxPendingPerExtension) + ")"));
        return rows::insert(connection,
                            {timer_id, extension_id, command_id, args_json,
                             static_cast<std::int64_t>(fire_at), static_cast<std::int64_t>(now)});
      });
  if (!inserted) return Unexpected(std::move(inserted).error());
  // Raised only once the row is stored, so a refused or failed schedule leaves the flag as it was.
  has_pending_->store(true);
  return timer_id;
}

// The owner is looked up first, so that naming another extension's timer gives a permission error.
// That refusal is not a storage error, which is why this lambda returns AppError itself and
// converts the storage results by hand. The pending flag is not lowered even if this was the last
// timer.
Expected<void, AppError> TimerRegistry::cancel(const std::string& extension_id,
                                               const std::string& timer_id) const {
  return storage::with_connection(
      *store_, [&](storage::Connection& connection) -> Expected<void, AppError> {
        auto owner = storage::as_app_error(rows::owner_of(connection, timer_id));
        if (!owner) return Unexpected(std::move(owner).error());
        if (*owner != extension_id)
          return Unexpected(AppError::permission("Extension \"" + extension_id +
                                                 "\" does not own timer \"" + timer_id + "\""));
        return storage::as_app_error(rows::remove(connection, extension_id, timer_id));
      });
}

Expected<std::vector<TimerDescriptor>, AppError> TimerRegistry::list_pending(
    const std::string& extension_id) const {
  auto listed = storage::on_connection(*store_, [&](storage::Connection& connection) {
    return rows::list_pending(connection, extension_id);
  });
  if (!listed) return Unexpected(std::move(listed).error());
  std::vector<TimerDescriptor> timers;
  timers.reserve(listed->size());
  for (auto& row : *listed) timers.push_back(from_row(std::move(row)));
  return timers;
}

// Returns the due timers together with whether any are pending at all, which can be true while the
// due list is empty. This method neither marks the timers nor updates has_pending_; the caller
// does that through mark_fired and set_has_pending. The time must fit a signed 64-bit integer,
// because it is cast to the type the rows use.
Expected<DueTimers, AppError> TimerRegistry::poll_due(std::uint64_t now) const {
  auto polled = storage::on_connection(*store_, [&](storage::Connection& connection) {
    return rows::poll_due(connection, static_cast<std::int64_t>(now));
  });
  if (!polled) return Unexpected(std::move(polled).error());
  DueTimers result{{}, polled->any_pending};
  result.due.reserve(polled->due.size());
  for (auto& row : polled->due) result.due.push_back(from_row(std::move(row)));
  return result;
}

// A failure has to reach the caller: fire_one relies on it to hold back the event of a timer that
// was cancelled or already fired.
Expected<void, AppError> TimerRegistry::mark_fired(const std::string& extension_id,
                                                   const std::string& timer_id,
                                                   std::uint64_t fired_at) const {
  return storage::on_connection(*store_, [&](storage::Connection& connection) {
    return rows::mark_fired(connection, extension_id, timer_id,
                            static_cast<std::int64_t>(fired_at));
  });
}

// The cutoff is passed on as a point in time, not as an age, so the caller subtracts the retention
// period itself.
Expected<std::size_t, AppError> TimerRegistry::prune_old_fired(std::uint64_t cutoff) const {
  return storage::on_connection(*store_, [&](storage::Connection& connection) {
    return rows::prune_old_fired(connection, static_cast<std::int64_t>(cutoff));
  });
}

// Reached through TimersNeighbour when an extension is disabled or uninstalled. The pending flag
// stays as it is, so true means only that timers may be pending; a poll gives the exact answer.
Expected<std::size_t, AppError> TimerRegistry::clear_all_for_extension(
    const std::string& extension_id) const {
  return storage::on_connection(*store_, [&](storage::Connection& connection) {
    return rows::clear_all_for_extension(connection, extension_id);
  });
}

}  // namespace kelvo::timers
