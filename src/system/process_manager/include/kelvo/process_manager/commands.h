#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::process_manager {

extern const ipc::CommandSet kProcessCommands;

}  // namespace kelvo::process_manager
