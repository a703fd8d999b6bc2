#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::app_events {

extern const ipc::CommandSet kAppEventCommands;

}  // namespace kelvo::app_events
