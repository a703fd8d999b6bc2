#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::query_history {

extern const ipc::CommandSet kQueryHistoryCommands;

}  // namespace kelvo::query_history
