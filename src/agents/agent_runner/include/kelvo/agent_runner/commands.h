#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::agent_runner {

extern const ipc::CommandSet kAgentRunCommands;

}  // namespace kelvo::agent_runner
