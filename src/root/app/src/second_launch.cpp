/*
 * Handles the arguments of a later launch in two passes: deep links are dispatched one by one,
 * then the whole list is classified into at most one launcher action for the coordinator.
 */
#include "kelvo/app/second_launch.h"

#include "kelvo/base/log.h"
#include "kelvo/launcher/launcher_coordinator.h"
#include "kelvo/launcher/secondary_launch.h"

namespace kelvo::app {

void handle_second_launch(const std::vector<std::string>& args, std::string_view scheme,
                          launcher::LauncherCoordinator& coordinator,
                          const launcher::DeeplinkEmitter& emit) {
  for (const auto& arg : args) {
    if (launcher::is_deep_link_argument(arg, scheme)) launcher::dispatch_url(emit, scheme, arg);
  }
  auto action = launcher::classify_secondary_launch(args, scheme);
  if (!action) return;
  // A refused request is only logged; links dispatched above stay dispatched.
  if (auto queued = coordinator.request(*action); !queued) {
    kelvo::log_warn("kelvo::launcher", "[launcher] failed to queue secondary launch action: " +
                                           queued.error().message());
  }
}

}  // namespace kelvo::app
