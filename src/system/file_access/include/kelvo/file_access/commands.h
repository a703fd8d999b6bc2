#pragma once
// The area's IPC command sets, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::file_access {

extern const ipc::CommandSet kFileAccessCommands;
extern const ipc::CommandSet kOpenerCommands;

}  // namespace kelvo::file_access
