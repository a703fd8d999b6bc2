// Step 11, init_services: the services' states, in this order, each added
// here with its subsystem (none is built yet): the agents' built-in tools,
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

#include "kelvo/bootstrap/startup.h"

namespace kelvo::bootstrap {

StepResult init_services(StartupHost&, const storage::DataStore&) { return {}; }

}  // namespace kelvo::bootstrap
