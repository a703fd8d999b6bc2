#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::event_bridge {

extern const ipc::CommandSet kEventBridgeCommands;

}  // namespace kelvo::event_bridge
