#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::runtimes {

extern const ipc::CommandSet kRuntimeCommands;

}  // namespace kelvo::runtimes
