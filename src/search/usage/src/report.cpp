/*
 * Turns one day of stored usage into a JSON report, posts it and records that the day went out.
 * build_payload reads the store and filters the launches, and UsageReporter posts the result under
 * a mutex that lets one send run at a time. The sent mark is written after a successful post, so a
 * failed day stays available. install_reporter has to run before check_unsent_usage_day, which
 * otherwise finds no reporter and does nothing.
 */
#include "kelvo/usage/report.h"

#include "kelvo/auth/api_client.h"

#include "kelvo/base/json.h"

#include "kelvo/base/json_text.h"

#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/http_client.h"
#include "kelvo/storage/usage.h"

namespace kelvo::usage {

namespace {

using storage::Connection;

// Whether `day` has rows and all of them are marked sent.
UsageResult<bool> already_sent(UsageState& state, const std::string& day) {
  // The result has two layers: the outer one fails when the store's lock cannot be used, the inner
  // one when the SQL fails. Both must be checked before the value is read.
  auto held = state.with_connection([&](Connection& c) -> UsageResult<bool> {
    auto sent = storage::usage::day_sent(c, day);
    if (!sent) return Unexpected(UsageError::db(sent.error().text()));
    return *sent;
  });
  if (!held) return Unexpected(UsageError::lock());
  return std::move(*held);
}

}  // namespace

std::string to_json_text(const UsagePingPayload& payload) {
  kelvo::Json body;
  body["anon_id"] = payload.anon_id;
  body["period"] = payload.period;
  body["app_version"] = payload.app_version;
  body["platform"] = payload.platform;
  body["active"] = payload.active;
  // Set to an empty object first, so a day without reportable launches is sent as {} and not as
  // null.
  body["launches"] = kelvo::Json::object();
  for (const auto& [id, count] : payload.launches) body["launches"][id] = count;
  // Ids and versions come from stored rows and files: any bytes.
  return kelvo::dump_lossy(body);
}

// Chosen when compiling, so it names the build and not the machine: a 32-bit x86 build on a 64-bit
// system still answers "linux-x86".
std::string build_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-x86";
#else
  return "linux-unknown";
#endif
}

// An allow-list by prefix with exceptions: "cmd_notes" passes, while "cmd_notes_dyn_1",
// "cmd_portals_x" and any id without "cmd_" are held back. A new family of ids that contain
// user-chosen names needs its own exclusion here.
bool reportable_item_id(std::string_view id) {
  return id.starts_with("cmd_") && id.find("_dyn_") == std::string_view::npos &&
         !id.starts_with("cmd_portals_") && !id.starts_with("cmd_window-management_layout_");
}

UsageResult<UsagePingPayload> build_payload(UsageState& state, const std::string& day,
                                            const std::string& app_version,
                                            const std::string& platform) {
  auto rollup = state.rollup_for_day(day);
  if (!rollup) return Unexpected(std::move(rollup).error());
  auto id = state.anon_id();
  if (!id) return Unexpected(std::move(id).error());
  // Filled by position. Four neighbouring fields are strings, so reordering them in the struct
  // would still compile and send values under the wrong keys.
  UsagePingPayload payload{*id, rollup->day, app_version, platform, rollup->active, {}};
  for (auto& [item, count] : rollup->launches) {
    // Filtered ids are dropped without an error, so a day with nothing but such launches still
    // yields a payload with its active mark and an empty map.
    if (reportable_item_id(item)) payload.launches.emplace(item, count);
  }
  return payload;
}

UsageResult<void> mark_day_sent(UsageState& state, const std::string& day) {
  auto held = state.with_connection([&](Connection& c) -> UsageResult<void> {
    if (auto marked = storage::usage::mark_day_sent(c, day); !marked)
      return Unexpected(UsageError::db(marked.error().text()));
    return {};
  });
  if (!held) return Unexpected(UsageError::lock());
  return std::move(*held);
}

// Kept as named although it answers the most recent unsent day: that is the
// day the report offers first, and older days come up at later starts.
UsageResult<std::optional<std::string>> earliest_unsent_day_before(UsageState& state,
                                                                   const std::string& day) {
  // Just the lock failure is turned into an error here; an empty optional means there is no such
  // day.
  auto held = state.with_connection(
      [&](Connection& c) { return storage::usage::latest_unsent_day_before(c, day); });
  if (!held) return Unexpected(UsageError::lock());
  return std::move(*held);
}

UsageReporter::UsageReporter(std::shared_ptr<UsageState> usage,
                             std::shared_ptr<const auth::ApiClient> client,
                             std::shared_ptr<host::JsonStore> settings)
    : usage_(std::move(usage)), client_(std::move(client)), settings_(std::move(settings)) {}

UsageReporter::UsageReporter(std::shared_ptr<UsageState> usage, std::string api_base,
                             std::shared_ptr<host::JsonStore> settings)
    : UsageReporter(
          std::move(usage),
          std::make_shared<auth::ApiClient>(auth::ApiClientOptions{.base = std::move(api_base)}),
          std::move(settings)) {}

// Every missing piece, be it the settings store or the settings entry, reads as Off, so nothing is
// shared without a stored choice.
UsageShareMode UsageReporter::share_mode() const {
  if (!settings_) return UsageShareMode::Off;
  auto value = settings_->get(host::kSettingsStoreKey);
  if (!value) return UsageShareMode::Off;
  return parse_usage_share_mode(value->dump());
}

// Builds and posts without taking send_mutex_ or touching the sent mark; both callers already hold
// the mutex, and locking it again here would deadlock.
UsageResult<UsagePingPayload> UsageReporter::post(const std::string& day) {
  auto payload = build_payload(*usage_, day, KELVO_APP_VERSION, build_platform());
  if (!payload) return payload;
  if (auto posted = client_->submit_usage_ping_blocking(to_json_text(*payload)); !posted) {
    // A failed post travels as a db error, so its text starts with "usage db error: ".
    return Unexpected(UsageError::db(posted.error().message()));
  }
  return payload;
}

UsageResult<std::size_t> UsageReporter::send_now() {
  std::lock_guard serialised(send_mutex_);
  // Today is still collecting launches, so it is not marked sent and can go out again in full
  // later.
  auto posted = post(usage_->local_day());
  if (!posted) return Unexpected(std::move(posted).error());
  // Counts ids: two commands launched 5 and 3 times answer 2, not 8.
  return posted->launches.size();
}

UsageResult<void> UsageReporter::send_day(const std::string& day) {
  // Held across the check, the post and the mark. Two calls for one day thus run in turn, and the
  // second sees the first one's mark instead of posting again.
  std::lock_guard serialised(send_mutex_);
  auto sent = already_sent(*usage_, day);
  if (!sent) return Unexpected(std::move(sent).error());
  if (*sent) return {};
  if (auto posted = post(day); !posted) return Unexpected(std::move(posted).error());
  // If the mark fails after a successful post, the caller gets the error and the day stays unsent,
  // so a later call posts it again.
  return mark_day_sent(*usage_, day);
}

void install_reporter(host::ManagedState& registry, const host::InstallEnv& env) {
  auto usage = registry.try_get<UsageState>();
  if (!usage) return;
  // Stays null when the store plugin or the settings file is unavailable; the reporter is still
  // registered, and its share mode is then Off.
  std::shared_ptr<host::JsonStore> settings;
  if (auto stores = registry.try_get<host::StorePlugin>())
    if (auto store = stores->store(host::kSettingsStoreFile)) settings = *store;
  registry.manage(std::make_shared<UsageReporter>(
      usage, std::make_shared<auth::ApiClient>(auth::ApiClient::from_variables(env.variables)),
      std::move(settings)));
}

void check_unsent_usage_day(const host::ManagedState& registry, const host::InstallEnv& env) {
  auto usage = registry.try_get<UsageState>();
  auto reporter = registry.try_get<UsageReporter>();
  if (!usage || !reporter) return;
  auto day = earliest_unsent_day_before(*usage, usage->local_day());
  // Two tests: the first covers a failed lookup, the second a lookup that found no unsent day.
  // Either way start-up goes on without a message.
  if (!day || !*day) return;
  switch (reporter->share_mode()) {
    case UsageShareMode::Off:
      return;
    case UsageShareMode::Ask:
      event_bridge::bridge_emit(registry, "usage:pending-share", kelvo::Json(**day));
      return;
    // The task keeps the reporter alive through its own shared pointer and copies the day, because
    // this function has usually returned by the time it runs.
    case UsageShareMode::Auto:
      // Start-up never waits on the network; a failure leaves the day for the next start.
      env.blocking.post([reporter, day = **day] { static_cast<void>(reporter->send_day(day)); });
      return;
  }
}

}  // namespace kelvo::usage
