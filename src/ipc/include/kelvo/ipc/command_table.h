#pragma once
// Every application command the front end may call, with the thread it runs
// on. The router accepts registrations only for names listed here.

#include <optional>
#include <span>
#include <string_view>

namespace kelvo::ipc {

enum class CommandMode { Sync, Async };
std::string_view to_string(CommandMode mode);

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
};

// Grouped by owning area; no duplicates.
std::span<const CommandSpec> command_table();

// The mode of a listed command; nothing for a name that is not listed.
std::optional<CommandMode> command_mode(std::string_view name);

}  // namespace kelvo::ipc
