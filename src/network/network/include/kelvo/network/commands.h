#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::network {

extern const ipc::CommandSet kNetworkCommands;

}  // namespace kelvo::network
