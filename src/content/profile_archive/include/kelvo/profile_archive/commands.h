#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::profile_archive {

extern const ipc::CommandSet kProfileCommands;

}  // namespace kelvo::profile_archive
