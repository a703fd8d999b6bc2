#pragma once
// The declarations of every area's command set, so each command file's
// definition has external linkage and all.cpp can list them.

#include "kelvo/ipc/command.h"

namespace kelvo::commands {

#define KELVO_COMMAND_SET(name) extern const ipc::CommandSet name;
#include "command_sets.def"
#undef KELVO_COMMAND_SET

}  // namespace kelvo::commands
