#pragma once
// What a later launch of the program does in the running one: its deep-link
// arguments are dispatched, in order; a launch without any shows the
// launcher ("--show-on-start") or toggles it, through the coordinator. The
// working directory is not used.

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/launcher/deeplinks.h"

namespace kelvo::launcher {
class LauncherCoordinator;
}

namespace kelvo::app {

void handle_second_launch(const std::vector<std::string>& args, std::string_view scheme,
                          launcher::LauncherCoordinator& coordinator,
                          const launcher::DeeplinkEmitter& emit);

}  // namespace kelvo::app
