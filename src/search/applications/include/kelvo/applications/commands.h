#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::applications {

extern const ipc::CommandSet kApplicationCommands;

}  // namespace kelvo::applications
