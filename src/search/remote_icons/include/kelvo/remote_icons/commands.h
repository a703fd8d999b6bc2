#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::remote_icons {

extern const ipc::CommandSet kRemoteIconCommands;

}  // namespace kelvo::remote_icons
