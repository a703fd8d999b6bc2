#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::agent_tools {

extern const ipc::CommandSet kAgentToolCommands;

}  // namespace kelvo::agent_tools
