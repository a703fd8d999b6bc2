#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::hotkeys {

extern const ipc::CommandSet kShortcutCommands;

}  // namespace kelvo::hotkeys
