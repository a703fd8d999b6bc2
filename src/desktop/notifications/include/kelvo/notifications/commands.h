#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::notifications {

extern const ipc::CommandSet kNotificationCommands;

}  // namespace kelvo::notifications
