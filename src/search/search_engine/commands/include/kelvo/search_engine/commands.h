#pragma once
// The area's IPC command sets, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::search_engine {

extern const ipc::CommandSet kSearchCommands;
extern const ipc::CommandSet kSearchIndexCommands;

}  // namespace kelvo::search_engine
