#pragma once
// The start-up sequence the setup hook runs once, on the main thread, when
// the event loop is ready and the configured windows exist. It stops at the
// first step that fails and answers that step's text. Steps of subsystems
// not built yet are absent; each step slots in where its number says.

#include <string>

#include "kelvo/base/expected.h"

namespace kelvo::app {
class Application;
}

namespace kelvo::bootstrap {

kelvo::Expected<void, std::string> init(kelvo::app::Application& app);

// Step 3: attaches the launcher coordinator; honours "--show-on-start"
// unless a deep link was given.
kelvo::Expected<void, std::string> init_early(kelvo::app::Application& app);
// Step 6, the deep-link part: later links are dispatched as they come; the
// start links wait in PendingDeeplinks for the front end.
kelvo::Expected<void, std::string> init_deeplinks(kelvo::app::Application& app);
// Step 15: marks the coordinator ready, releasing the queued actions.
kelvo::Expected<void, std::string> init_late(kelvo::app::Application& app);

}  // namespace kelvo::bootstrap
