#pragma once
// "extension-update-check": 60 seconds after start and then an hour after
// each run, "kelvo:extension-update:tick" goes to the front end, which then
// checks the store and applies the offers, unless the user turned automatic
// updates off. The core never updates anything on its own.

#include <chrono>

namespace kelvo::host {
class Job;
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::update_scheduler {

inline constexpr const char* kJobName = "extension-update-check";
inline constexpr std::chrono::seconds kFirstDelay{60};
inline constexpr std::chrono::seconds kInterval{3600};

// One run: reads "settings" → "extensions" → "autoUpdate" and sends the tick
// unless it is the boolean false.
void job(const host::ManagedState& app);

// The job of `job` runs; `app` must outlive it.
host::Job make_job(const host::ManagedState& app);
// Registers make_job(registry) with the Scheduler in `registry`, when there is one.
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::update_scheduler
