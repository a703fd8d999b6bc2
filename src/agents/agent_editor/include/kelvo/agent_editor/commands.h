#pragma once
// The area's IPC command set, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::agent_editor {

extern const ipc::CommandSet kAgentEditorCommands;

}  // namespace kelvo::agent_editor
