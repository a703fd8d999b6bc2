#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::system_events {

extern const ipc::CommandSet kSystemEventCommands;

}  // namespace kelvo::system_events
