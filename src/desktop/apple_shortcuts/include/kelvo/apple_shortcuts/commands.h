#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::apple_shortcuts {

extern const ipc::CommandSet kAppleShortcutsCommands;

}  // namespace kelvo::apple_shortcuts
