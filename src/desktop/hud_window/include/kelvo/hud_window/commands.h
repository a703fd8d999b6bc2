#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::hud_window {

extern const ipc::CommandSet kHudCommands;

}  // namespace kelvo::hud_window
