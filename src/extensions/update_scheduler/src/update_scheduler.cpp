/*
 * A scheduled job tells the front end when to check for extension updates. On start the job is
 * registered with the Scheduler, and each run reads the user's setting and then either logs that
 * it skips or sends an event over the bridge. Nothing is kept between runs.
 */
#include "kelvo/update_scheduler/update_scheduler.h"

#include "kelvo/base/json.h"

#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/scheduler.h"

namespace kelvo::update_scheduler {

namespace {

constexpr std::string_view kLogSource = "extension_updater";

// Only an explicit false turns the tick off; a missing or unreadable setting keeps it on.
bool auto_update_disabled(const host::ManagedState& app) {
  // The store is asked on every run, so a changed setting counts from the next tick without a
  // restart.
  auto settings = app.try_get<extension_lifecycle::ExtensionSettings>();
  if (!settings || !settings->store) return false;
  auto stored = settings->store->get(host::kSettingsStoreKey);
  if (!stored || !stored->is_object()) return false;
  auto extensions = stored->find("extensions");
  if (extensions == stored->end() || !extensions->is_object()) return false;
  auto flag = extensions->find("autoUpdate");
  // The type is tested before the value is read, so the string "false" or the number 0 does not
  // disable the tick.
  return flag != extensions->end() && flag->is_boolean() && !flag->get<bool>();
}

}  // namespace

void job(const host::ManagedState& app) {
  if (auto_update_disabled(app)) {
    log_info(kLogSource, "extension_updater: auto-update is disabled, skipping scheduled tick");
    return;
  }
  log_info(kLogSource, "extension_updater: scheduled check running...");
  // The event carries an empty object: its arrival is the whole message.
  event_bridge::bridge_emit(app, "kelvo:extension-update:tick", kelvo::Json::object());
}

host::Job make_job(const host::ManagedState& app) {
  return host::Job::fixed_interval(kJobName, kFirstDelay, kInterval,
                                   host::Job::Body([&app] { job(app); }));
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  if (auto scheduler = registry.try_get<host::Scheduler>())
    scheduler->register_job(make_job(registry));
}

}  // namespace kelvo::update_scheduler
