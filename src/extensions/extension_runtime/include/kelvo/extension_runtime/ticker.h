#pragma once
// Drives time in the runtime: once a period it settles mounts that never
// became ready and views idle too long, and announces both.

#include <functional>
#include <memory>

#include "kelvo/extension_runtime/types.h"

namespace kelvo::host {
class ManagedState;
class TimerService;
}  // namespace kelvo::host

namespace kelvo::extension_runtime {

class EventEmitter;
class ExtensionRuntimeManager;

// One tick: worker time-outs, then view idle unmounts, then view time-outs.
void tick_once(ExtensionRuntimeManager& manager, EventEmitter& emitter, TimePoint now);

// Calls `on_tick` with the timer clock's reading at start + k x period for
// k = 1, 2, ...; ticks missed while the process was busy follow back to back.
// Stops when the returned object goes.
class PeriodicTicks;
std::shared_ptr<PeriodicTicks> start_periodic_ticks(host::TimerService& timers, Duration period,
                                                    std::function<void(TimePoint)> on_tick);

// The runtime ticker of the application `app` over its timer service and
// event bridge; kept in `app` for the life of the process.
void spawn_ticker(host::ManagedState& app, std::shared_ptr<ExtensionRuntimeManager> manager,
                  Duration period);

}  // namespace kelvo::extension_runtime
