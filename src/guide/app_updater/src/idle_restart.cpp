/*
 * Decides whether the application may relaunch unattended into an update it has installed.
 * idle_restart gathers the inputs from the registered services, leaving early when one it needs is
 * absent, and should_restart_when_idle judges those inputs alone. A positive answer calls the
 * registered Relauncher.
 */
#include <cstdio>

#include "kelvo/app_state/app_state.h"
#include "kelvo/app_updater/app_updater.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/shell/registry.h"
#include "state_files.h"

namespace kelvo::app_updater {

bool should_restart_when_idle(const IdleInputs& inputs) {
  if (!inputs.auto_check || !inputs.pending || !inputs.idle) return false;
  // Reaching the threshold exactly is enough. The constant is converted to fractional seconds to
  // match the measured time.
  if (*inputs.idle < std::chrono::duration<double>(kIdleRestartAfter)) return false;
  if (inputs.launcher_visible || inputs.shell_processes) return false;
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.3f", inputs.idle->count());
  log_info("kelvo::app_updater", std::string("app_updater: idle conditions met (launcher hidden, "
                                             "idle for ") +
                                     seconds + "s), restarting to apply update...");
  return true;
}

void idle_restart(const host::ManagedState& app, const UpdaterContext& context) {
  IdleInputs inputs;
  inputs.auto_check = read_update_settings(app.try_get<host::StorePlugin>().get()).auto_check;
  if (!inputs.auto_check) return;
  // Only a verified install of this process waits for a restart: never one
  // in flight or failed, nor what a sentinel says an earlier run found.
  inputs.pending = context.state && context.state->installed_version().has_value();
  if (!inputs.pending) return;
  auto state = app.try_get<app_state::AppState>();
  const auto& clock = context.clock;
  if (!state || !clock) return;
  inputs.launcher_visible = state->launcher_visible.load();
  auto last = state->last_interaction.get();
  // Without a recorded interaction there is no idle time to measure, so the application is left
  // running.
  if (!last || !*last) return;
  inputs.idle = std::chrono::duration<double>(clock->now() - **last);
  auto shells = app.try_get<shell::ShellProcessRegistry>();
  // An absent registry counts as no shell process running, unlike an absent state or clock, which
  // stops the restart.
  inputs.shell_processes = shells && shells->has_active_processes();
  if (!should_restart_when_idle(inputs)) return;
  if (auto relaunch = app.try_get<Relauncher>(); relaunch && *relaunch) (*relaunch)();
}

}  // namespace kelvo::app_updater
