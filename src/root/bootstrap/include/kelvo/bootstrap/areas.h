#pragma once
// The areas of src/root/bootstrap/areas.def, installed and started step by step in the order
// listed there: the application installs those of its build, the start-up steps those of theirs.

#include <string>

#include "kelvo/base/expected.h"

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host

namespace kelvo::bootstrap {

enum class AreaStep {
  Build,        // the application's build, before the router takes the commands
  Context,      // the application's build, once the generated context is built
  Diagnostics,  // start-up step 5, init_diagnostics
  DeepLinks,    // start-up step 6, init_deeplinks
  Usage,        // start-up step 7, init_usage
  Windows,      // start-up step 8, init_windows
  Search,       // start-up step 10, init_search
  CatchUp,      // start-up step 11, init_services, before its areas install
  Services,     // start-up step 11, init_services
  Fts,          // start-up step 12, init_fts
  Daemons,      // start-up step 14, init_daemons
};

// Stops at the first area whose install fails (KELVO_AREA_FALLIBLE) and returns its error.
kelvo::Expected<void, std::string> install_areas(AreaStep step, host::ManagedState& registry,
                                                 const host::InstallEnv& env);
// The starts of the areas that run something, listed with KELVO_AREA_START, and with
// KELVO_AREA_START_FALLIBLE those whose failure is logged and kept in the start-up report under
// its service name while start-up goes on.
void start_areas(AreaStep step, host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::bootstrap
