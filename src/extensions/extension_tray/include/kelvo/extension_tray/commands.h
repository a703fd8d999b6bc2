#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::extension_tray {

extern const ipc::CommandSet kExtensionTrayCommands;

}  // namespace kelvo::extension_tray
