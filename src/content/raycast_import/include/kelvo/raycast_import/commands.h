#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::raycast_import {

extern const ipc::CommandSet kRaycastImportCommands;

}  // namespace kelvo::raycast_import
