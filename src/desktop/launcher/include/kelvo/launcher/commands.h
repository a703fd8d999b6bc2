#pragma once
// The area's IPC command sets, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::launcher {

extern const ipc::CommandSet kInputCommands;
extern const ipc::CommandSet kDeeplinkCommands;

}  // namespace kelvo::launcher
