#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::app_updater {

extern const ipc::CommandSet kAppUpdaterCommands;

}  // namespace kelvo::app_updater
