#pragma once
// How an entry is recognised as this program's own and cut out of a JSON or
// TOML configuration text; pure functions over text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/cli_config_cleanup/cli_config_cleanup.h"

namespace kelvo::cli_config_cleanup {

// The command names this program: its own executable's name, "kelvo", or a
// development build's "kelvo_lib-<hex>", by base name, ASCII case aside
// except for the development form.
bool is_matching_binary(std::string_view command,
                        const std::optional<std::string>& executable_name);

using CommandAndArgs =
    std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>>;

// ".claude.json" and ".gemini/config/mcp_config.json": "mcpServers"."kelvo".
// A file with a repeated key or an integer beyond 64 bits is unreadable:
// written back, it would lose data.
TransformResult cleanup_json_text(const std::string& text,
                                  const std::optional<std::string>& executable_name);

// ".codex/config.toml": "mcp_servers"."kelvo", cut out of the text so that
// every other line stays as it was.
TransformResult cleanup_toml_text(const std::string& text,
                                  const std::optional<std::string>& executable_name);

// The line-based fallback for a TOML text that does not parse: the
// "[mcp_servers.kelvo]" block, when it is ours and the rest then parses.
std::optional<std::string> remove_kelvo_toml_block(
    std::string_view text, const std::optional<std::string>& executable_name);

// "command" and "args" as written on the lines of such a block.
CommandAndArgs parse_block_command_and_args(std::string_view block);

}  // namespace kelvo::cli_config_cleanup
