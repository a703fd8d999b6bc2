#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::extension_state {

extern const ipc::CommandSet kExtensionStateCommands;

}  // namespace kelvo::extension_state
