#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::calendar {

extern const ipc::CommandSet kCalendarCommands;

}  // namespace kelvo::calendar
