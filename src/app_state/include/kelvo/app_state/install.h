#pragma once
// The application-wide states: the AppRuntimeResolver, the AppState record and
// the AppLifecycle that commands use to end the application.

#include <functional>
#include <memory>

#include "kelvo/app_state/app_lifecycle.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class ManagedState;
}

namespace kelvo::app_state {

void install(host::ManagedState& registry, std::shared_ptr<const Clock> clock,
             AppLifecycle lifecycle);

}  // namespace kelvo::app_state
