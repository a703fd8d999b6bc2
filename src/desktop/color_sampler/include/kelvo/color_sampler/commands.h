#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::color_sampler {

extern const ipc::CommandSet kScreenCommands;

}  // namespace kelvo::color_sampler
