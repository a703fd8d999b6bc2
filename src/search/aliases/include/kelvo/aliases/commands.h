#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::aliases {

extern const ipc::CommandSet kAliasCommands;

}  // namespace kelvo::aliases
