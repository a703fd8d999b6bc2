#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::system_settings {

extern const ipc::CommandSet kSettingsPaneCommands;

}  // namespace kelvo::system_settings
