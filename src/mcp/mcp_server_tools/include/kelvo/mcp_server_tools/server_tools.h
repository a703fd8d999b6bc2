#pragma once
// The tools the stdio server mode can offer: those that run without the
// desktop application's state, under the names the server reads. A
// command-line agent pointed at the server can be allowed these and no others.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::mcp_server_tools {

inline constexpr std::array<std::string_view, 9> kServerToolIds = {
    "calculator", "clipboard-read", "clipboard-write", "fs-read",    "fs-write",
    "ocr-image",  "shell-exec",     "web-fetch",       "web-search",
};

// Whether `id` is one of kServerToolIds.
bool is_server_tool(std::string_view id);

// The id the server mode reads an allowed name as: without one "builtin:" or
// "builtin__", "_" read as "-" ("builtin__web_search" is "web-search").
std::string server_tool_id(std::string_view name);

// The program an agent is told to start in the server mode: the override as
// text (invalid UTF-8 replaced), else this running executable, else "kelvo".
std::string resolve_kelvo_mcp_exe_path(const std::optional<std::filesystem::path>& exe_override);

}  // namespace kelvo::mcp_server_tools
