// Step 14, init_daemons: what works in the background for the rest of the
// run. Started now: launch at login (reported only). Each added here with its
// subsystem (none is built yet): the periodic jobs "app-update-check",
// "app-update-idle-restart", "extension-update-check", "shell-gc" and
// "notification-gc" on the Scheduler; the system, application, index and
// file-watch event emitters and their watchers; the application-index and
// file-index start-up threads; the pending-update task; the extension
// runtime's ticker; the browser bridge and its tokens. Started now as well:
// the one-time clean-up of the AI tools' configuration files, on the blocking
// pool, not waited for, reported as "cli_config_cleanup"; it only logs. A watcher that cannot start
// is logged and start-up goes on (start_or_log).

#include <memory>

#include "kelvo/bootstrap/areas.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/bootstrap/startup_report.h"
#include "kelvo/cli_config_cleanup/cli_config_cleanup.h"
#include "kelvo/event_bridge/system_event_hub.h"
#include "kelvo/file_index/file_index.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/autostart.h"
#include "kelvo/host/managed_state.h"
#include "required_state.h"

namespace kelvo::bootstrap {

StepResult init_daemons(StartupHost& host) {
  init_autostart(host);
  // The system hub's emitter before its watcher starts: the watcher's first
  // readings are told at once. The file index forgets its last scan on every wake.
  event_bridge::start_system_event_hub(
      host.state, [control = host.state.try_get<file_index::FileIndexControl>()] {
        if (control) control->on_system_event("wake");
      });
  start_areas(AreaStep::Daemons, host.state, host.env);
  auto cleanup = [data_dir = host.paths.data_dir, home = host.home,
                  executable = host.executable]() -> Expected<void, std::string> {
    cli_config_cleanup::run_cleanup_if_needed(data_dir, home, executable);
    return {};
  };
  if (auto report = host.state.try_get<StartupReport>())
    start_in_background(host.runtime, report, "cli_config_cleanup", std::move(cleanup));
  return {};
}

void init_autostart(StartupHost& host) {
  auto autostart = std::make_shared<host::Autostart>(host.paths.autostart_dir, host.executable);
  host.state.manage(autostart);
  host.state.manage(std::static_pointer_cast<host::LaunchAtLogin>(autostart));
  kelvo::log_info(kBootstrapLogSource, std::string("current autostart status: ") +
                                           (autostart->is_enabled() ? "true" : "false"));
}

}  // namespace kelvo::bootstrap
