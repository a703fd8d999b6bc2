#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::window_management {

extern const ipc::CommandSet kWindowManagementCommands;

}  // namespace kelvo::window_management
