#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::file_index {

extern const ipc::CommandSet kFileIndexCommands;

}  // namespace kelvo::file_index
