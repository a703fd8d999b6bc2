#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::timers {

extern const ipc::CommandSet kTimerCommands;

}  // namespace kelvo::timers
