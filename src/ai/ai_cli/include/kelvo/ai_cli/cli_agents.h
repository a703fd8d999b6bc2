#pragma once
// Which command-line agent serves a provider kind, where its executable is,
// which of a turn's tools it can take, and the working folders the agents
// run in. Pure but for the file system and "which".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/expected.h"

namespace kelvo::ai_cli {

// "google", "openai" or "claude" for a kind beginning with "google",
// "openai", "anthropic" or "claude" (case-sensitive, tested in that order);
// any other kind unchanged.
std::string normalize_engine(std::string_view provider_kind);

// Where the engine's installers put its executable, in the order tried; the
// home-relative places are left out when no home folder is known.
std::vector<std::filesystem::path> cli_candidates(std::string_view agent_name);

// The engine's executable: a custom path that is not blank, trimmed, with a
// leading "~/" for the home folder, when it names an existing file (no
// fallback otherwise); without one, the first existing candidate, else the
// first line "which" prints for the engine's program that names an existing
// file. Another engine than the three runs only from a custom path. Never
// fails. Blocks while "which" runs.
std::optional<std::filesystem::path> resolve_cli_binary(
    std::string_view agent_name, const std::optional<std::string>& custom_path);

// The tools the engine cannot take, in their order: for the claude and
// openai engines those that are not built-in ("builtin:" or "builtin__") or
// that the MCP server mode does not offer, for the others all.
std::vector<const ai_types::ToolDefinition*> dropped_cli_tools(
    std::string_view agent_name, const std::vector<ai_types::ToolDefinition>& tools);
// dropped_cli_tools when the connection mode is exactly "cli", else none.
std::vector<const ai_types::ToolDefinition*> dropped_tools(
    std::string_view agent_name, const std::optional<std::string>& connection_mode,
    const std::vector<ai_types::ToolDefinition>& tools);
// The server mode's names of the tools the engine can take (without the
// built-in prefix, "_" read as "-"), in their order. Each dropped tool is
// logged at warning level.
std::vector<std::string> filter_cli_builtin_tools(
    std::string_view agent_name, const std::vector<ai_types::ToolDefinition>& tools);

// `data_dir`/"cli-workspace", created if needed, mode 0700; else AiError::Variant::Other
// "Failed to create CLI workspace directory at {quoted path}: {system text}".
Expected<std::filesystem::path, ai_types::AiError> resolve_cli_workspace_dir(
    const std::filesystem::path& data_dir);
// `data_dir`/"codex-home", created if needed, mode 0700; else AiError::Variant::Other
// "Failed to create CODEX_HOME directory at {quoted path}: {system text}".
Expected<std::filesystem::path, ai_types::AiError> resolve_codex_home_dir(
    const std::filesystem::path& data_dir);

}  // namespace kelvo::ai_cli
