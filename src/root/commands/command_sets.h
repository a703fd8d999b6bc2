#pragma once
// The application's own command sets, defined in the command files beside
// this header; the areas' sets are declared in their areas' headers.

#include "kelvo/ipc/command.h"

namespace kelvo::commands {

extern const ipc::CommandSet kAppCommands;
extern const ipc::CommandSet kCalculatorCommands;
extern const ipc::CommandSet kClipboardPluginCommands;
extern const ipc::CommandSet kCoreCommands;
extern const ipc::CommandSet kCryptoCommands;
extern const ipc::CommandSet kEnvironmentCommands;
extern const ipc::CommandSet kFsPluginCommands;
extern const ipc::CommandSet kHttpPluginCommands;
extern const ipc::CommandSet kOpenerPluginCommands;
extern const ipc::CommandSet kShellPluginCommands;
extern const ipc::CommandSet kStorageCommands;
extern const ipc::CommandSet kSystemCommands;

}  // namespace kelvo::commands
