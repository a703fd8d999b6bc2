#pragma once
// Every command the front end may call, with the mode it is called in: the
// data that the registration and contract tests hold what the application
// registers to (same name, same mode), and that counts how many are still to
// be built. Production declares each name once, in its area's command set.

#include <optional>
#include <span>
#include <string_view>

#include "kelvo/ipc/command.h"

namespace kelvo::testing {

// Grouped by owning area; no duplicates.
std::span<const ipc::CommandSpec> command_table();

// The mode of a listed command; nothing for a name that is not listed.
std::optional<ipc::CommandMode> command_mode(std::string_view name);

}  // namespace kelvo::testing
