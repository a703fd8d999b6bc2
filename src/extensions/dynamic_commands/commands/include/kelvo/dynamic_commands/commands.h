#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::dynamic_commands {

extern const ipc::CommandSet kDynamicCommandCommands;

}  // namespace kelvo::dynamic_commands
