#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::browser_bridge {

extern const ipc::CommandSet kBrowserCommands;

}  // namespace kelvo::browser_bridge
