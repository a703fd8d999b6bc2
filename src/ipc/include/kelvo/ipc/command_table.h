#pragma once
// Every application command the front end may call, with the thread it runs
// on: data that the tests hold the registered commands to (same name, same
// mode) and that counts how many are still to be built. The router itself
// takes an allow-list only when given one.

#include <optional>
#include <span>
#include <string_view>

#include "kelvo/ipc/command.h"

namespace kelvo::ipc {

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
};

// Grouped by owning area; no duplicates.
std::span<const CommandSpec> command_table();

// The mode of a listed command; nothing for a name that is not listed.
std::optional<CommandMode> command_mode(std::string_view name);

}  // namespace kelvo::ipc
