#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::argument_model {

extern const ipc::CommandSet kArgumentModelCommands;

}  // namespace kelvo::argument_model
