#pragma once
// Which program a stdio server's command runs: the command itself when it is
// on the search path, else the managed runtime of its family (bun for the
// JavaScript launchers, uv for the Python ones).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/mcp/mcp.h"

namespace kelvo::mcp {

// "npx", "bun", "node" → "bun"; "uv", "uvx", "python", "python3" → "uv"; exact text.
std::optional<std::string> runtime_for_command(const std::string& command);

// The first regular file named `command` in a directory of $PATH (links
// followed); false without a usable PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& command);
bool system_command_exists(const std::string& command);

struct ResolvedCommand {
  std::string program;
  std::vector<std::string> args;
};

// The command as it is when the probe finds it; otherwise the runtime row's
// rewrite ("npx" → bun x ..., "uvx" → uv tool run ..., "python3" → uv run
// python -- ...), or Transport "<cmd> not found on PATH and no bundled <rt>
// available" when that runtime is absent too.
Expected<ResolvedCommand, McpClientError> resolve_command_with_probe(
    const std::string& command, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& bun, const std::optional<std::filesystem::path>& uv,
    const std::function<bool(const std::string&)>& probe);

}  // namespace kelvo::mcp
