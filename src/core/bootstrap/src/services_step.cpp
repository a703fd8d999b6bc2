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
//   - a file watcher that cannot be created (inotify limits) has a fallible
//     start (KELVO_AREA_START_FALLIBLE): logged, reported failed, and
//     start-up goes on.

#include "kelvo/ai_types/exported_types.h"
#include "kelvo/bootstrap/areas.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/exported_types/calculator_types.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/icon_types/exported.h"

namespace kelvo::bootstrap {

StepResult init_services(StartupHost& host, const storage::DataStore&) {
  if (auto registered = builtin_tools::register_builtin_tools(host.state, host.env); !registered)
    return registered;
  start_areas(AreaStep::CatchUp, host.state, host.env);
  // The icon, calculator and AI chat types come before those the file index adds when it
  // installs.
  if (auto catalogue = host.state.try_get<exported_types::TypeCatalogue>()) {
    icon_types::register_icon_types(*catalogue);
    exported_types::register_calculator_types(*catalogue);
    ai_types::register_ai_types(*catalogue);
  }
  if (auto installed = install_areas(AreaStep::Services, host.state, host.env); !installed)
    return installed;
  start_areas(AreaStep::Services, host.state, host.env);  // the script watcher, then the triggers
  clipboard::connect_neighbours(host.state);  // the extension registry and applications exist now
  return {};
}

}  // namespace kelvo::bootstrap
