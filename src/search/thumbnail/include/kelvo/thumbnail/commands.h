#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::thumbnail {

extern const ipc::CommandSet kThumbnailCommands;

}  // namespace kelvo::thumbnail
