#pragma once
// Every area's IPC commands, for the application to register at build time,
// before any page can call.

#include <span>

#include "kelvo/ipc/command.h"

namespace kelvo::commands {

// The application's own sets and every set areas.def lists, in its order.
std::span<const ipc::CommandSet* const> all_command_sets();

}  // namespace kelvo::commands
