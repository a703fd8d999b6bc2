#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::mcp_lifecycle {

extern const ipc::CommandSet kMcpCommands;

}  // namespace kelvo::mcp_lifecycle
