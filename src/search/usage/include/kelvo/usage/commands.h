#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::usage {

extern const ipc::CommandSet kUsageCommands;

}  // namespace kelvo::usage
