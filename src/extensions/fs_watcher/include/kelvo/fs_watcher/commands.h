#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::fs_watcher {

extern const ipc::CommandSet kFsWatcherCommands;

}  // namespace kelvo::fs_watcher
