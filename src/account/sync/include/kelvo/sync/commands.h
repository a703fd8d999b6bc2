#pragma once
// The area's IPC command sets, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::sync {

extern const ipc::CommandSet kSyncCommands;
extern const ipc::CommandSet kSyncE2eeCommands;

}  // namespace kelvo::sync
