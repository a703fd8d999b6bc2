#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::extension_runtime {

extern const ipc::CommandSet kExtensionRuntimeCommands;

}  // namespace kelvo::extension_runtime
