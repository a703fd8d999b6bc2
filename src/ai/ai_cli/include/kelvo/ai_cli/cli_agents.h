#pragma once
// Which command-line agent serves a provider kind, where its executable is,
// which of a turn's tools it can take, and the working folders the agents
// run in. Pure but for the file system and "which".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/expected.h"

namespace kelvo::ai {

// "google", "openai" or "claude" for a kind beginning with "google",
// "openai", "anthropic" or "claude" (case-sensitive, tested in that order);
// any other kind unchanged.
std::string normalize_engine(std::string_view provider_kind);

// The engine's executable: a custom path that is not blank, trimmed, with a
// leading "~/" for the home folder, when it names an existing file (no
// fallback otherwise); without one, the engine's first existing known
// install location, else the first line "which" prints for its program when
// that names an existing file. Never fails.
std::optional<std::filesystem::path> resolve_cli_binary(
    std::string_view agent_name, const std::optional<std::string>& custom_path);

// The names of the tools the engine can take, in their order: the built-in
// tools ("builtin:" or "builtin__") for the claude and openai engines, none
// for the others. Each dropped tool is logged at warning level.
std::vector<std::string> filter_cli_builtin_tools(std::string_view agent_name,
                                                  const std::vector<ToolDefinition>& tools);

// `data_dir`/"cli-workspace", created if needed; else
// "Failed to create CLI workspace directory at {path}: {system text}".
Expected<std::filesystem::path, std::string> resolve_cli_workspace_dir(
    const std::filesystem::path& data_dir);
// `data_dir`/"codex-home", created if needed; else
// "Failed to create CODEX_HOME directory at {path}: {system text}".
Expected<std::filesystem::path, std::string> resolve_codex_home_dir(
    const std::filesystem::path& data_dir);

}  // namespace kelvo::ai
