// Step 11, init_services: the services' states, in this order, each added
// here with its subsystem: usage catch-up, the agents' built-in tools, the
// wire types of icons, the calculator and AI chat, walkthrough, extension
// state, file index (seeded with learned selections and pins), thumbnails,
// sticky windows, the runtime resolver's application handle, the MCP servers,
// the script watcher, aliases, shortcode triggers, timers.
//
// Two of them must not hold start-up up or end it:
//   - the enabled MCP servers are started with start_in_background, so one
//     server that hangs cannot freeze the main thread;
//   - a file watcher that cannot be created (inotify limits) has a fallible
//     start (KELVO_AREA_START_FALLIBLE): logged, reported failed, and
//     start-up goes on.

#include "kelvo/bootstrap/areas.h"
#include "kelvo/bootstrap/startup.h"

namespace kelvo::bootstrap {

StepResult init_services(StartupHost& host, const storage::DataStore&) {
  start_areas(AreaStep::CatchUp, host.state, host.env);
  if (auto installed = install_areas(AreaStep::Services, host.state, host.env); !installed)
    return installed;
  start_areas(AreaStep::Services, host.state, host.env);  // the script watcher, then the triggers
  return {};
}

}  // namespace kelvo::bootstrap
