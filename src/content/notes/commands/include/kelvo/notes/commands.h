#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::notes {

extern const ipc::CommandSet kNotesCommands;

}  // namespace kelvo::notes
