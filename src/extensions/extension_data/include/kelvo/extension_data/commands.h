#pragma once
// The area's IPC command sets, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::extension_data {

extern const ipc::CommandSet kExtensionPreferenceCommands;
extern const ipc::CommandSet kExtensionStorageCommands;
extern const ipc::CommandSet kCommandArgDefaultsCommands;
extern const ipc::CommandSet kSearchbarAccessoryCommands;

}  // namespace kelvo::extension_data
