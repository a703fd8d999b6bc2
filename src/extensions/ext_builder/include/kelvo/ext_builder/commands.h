#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::ext_builder {

extern const ipc::CommandSet kExtBuilderCommands;

}  // namespace kelvo::ext_builder
