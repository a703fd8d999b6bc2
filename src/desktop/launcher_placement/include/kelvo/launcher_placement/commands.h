#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::launcher_placement {

extern const ipc::CommandSet kLauncherPlacementCommands;

}  // namespace kelvo::launcher_placement
