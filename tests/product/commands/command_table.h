#pragma once
// Every command the front end may call, with the mode it is called in: the
// data that the registration and contract tests hold what the application
// registers to: the same names, in the same modes, and only the commands of the
// areas still to be built missing. Production declares each name once, in its area's command set.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/ipc/command.h"
#include "kelvo/ipc/router.h"

namespace kelvo::testing {

// Grouped by owning area; no duplicates.
std::span<const ipc::CommandSpec> command_table();

// The tail of command_table() that no area registers yet: every other listed
// command is registered.
std::span<const ipc::CommandSpec> commands_to_come();

// The mode of a listed command; nothing for a name that is not listed.
std::optional<ipc::CommandMode> command_mode(std::string_view name);

// Where the registered commands and the table disagree, one line each: a
// registered name the table lacks or lists in another mode, a listed command
// no set registers, a command to come that is registered. Empty when they agree.
std::vector<std::string> differences_from_table(std::span<const ipc::RegisteredCommand> registered);

}  // namespace kelvo::testing
