// Step 11, init_services: the services' states, in this order, each added
// here with its subsystem (aliases so far): the agents' built-in tools,
// usage catch-up, walkthrough, extension state, file index (seeded with
// learned selections and pins), thumbnails, sticky windows, the runtime
// resolver's application handle, the MCP servers, the script watcher,
// aliases, shortcode triggers, timers.
//
// Two of them must not hold start-up up or end it:
//   - the enabled MCP servers are started with start_in_background, so one
//     server that hangs cannot freeze the main thread;
//   - a file watcher that cannot be created (inotify limits) is started with
//     start_or_log: logged, reported failed, and start-up goes on.

#include "kelvo/bootstrap/areas.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/bootstrap/startup_report.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/exported_types/calculator_types.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/icons/exported.h"
#include "kelvo/scripts/scripts.h"
#include "kelvo/snippets/snippets.h"
#include "kelvo/usage/report.h"
#include "kelvo/usage/usage.h"

namespace kelvo::bootstrap {

StepResult init_services(StartupHost& host, const storage::DataStore& store) {
  usage::check_unsent_usage_day(host.state, host.env);
  // The icon and calculator types come before those the file index adds when it installs.
  if (auto catalogue = host.state.try_get<exported_types::TypeCatalogue>()) {
    icons::register_icon_types(*catalogue);
    exported_types::register_calculator_types(*catalogue);
  }
  if (auto installed = install_areas(AreaStep::Services, host.state, host.env); !installed)
    return installed;
  if (auto report = host.state.try_get<StartupReport>())
    start_or_log(*report, "scripts-watcher", [&] { return scripts::start(host.state, store); });
  snippets::start(host.state, store);
  clipboard::connect_neighbours(host.state);  // the extension registry and applications exist now
  return {};
}

}  // namespace kelvo::bootstrap
