#pragma once
// What a chat turn's codex app server is started with: its arguments, which
// switch off the agent's own tools and give it only this program's MCP
// server mode, and its isolated home, which holds nothing but a link to the
// user's codex login.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::codex_client {

// The key of this program's MCP server in the agent's configuration.
inline constexpr const char* kCodexMcpServerName = "kelvo";

// The sixteen fixed arguments, then, when `allowed_tools` holds a name, the
// six that start `executable_override` (else this running program) as the
// MCP server "kelvo" allowed those names, repeated names kept once.
std::vector<std::string> build_codex_args(
    const std::vector<std::string>& allowed_tools,
    const std::optional<std::filesystem::path>& executable_override);

// Makes `home` the isolated codex home: created with mode 0700 (an existing
// folder is set to 0700; one owned by another user is refused), holding
// "auth.json", a link to the user's codex login. `user_codex_dir` replaces
// the lookup of the login through CODEX_HOME and HOME. Answers `home`.
Expected<std::filesystem::path, ai_types::AiError> prepare_codex_home_in(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& user_codex_dir);

}  // namespace kelvo::codex_client
