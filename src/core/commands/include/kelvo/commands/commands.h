#pragma once
// Every area's IPC commands, for the application to register at build time,
// before any page can call.

#include <span>

#include "kelvo/ipc/command.h"

namespace kelvo::commands {

// One set per area, in the order of command_sets.def.
std::span<const ipc::CommandSet* const> all_command_sets();

}  // namespace kelvo::commands
