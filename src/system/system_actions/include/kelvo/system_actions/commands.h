#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::system_actions {

extern const ipc::CommandSet kSystemActionCommands;

}  // namespace kelvo::system_actions
