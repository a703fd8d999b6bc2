#pragma once
// The area's IPC command sets, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::snippets {

extern const ipc::CommandSet kSnippetStoreCommands;
extern const ipc::CommandSet kSnippetExpansionCommands;

}  // namespace kelvo::snippets
