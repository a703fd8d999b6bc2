#pragma once
// The command lines of the claude and agy agents: one non-interactive run
// that streams JSON lines, and for claude the MCP configuration that points
// it back at this executable's server mode with the tools it may call.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::ai_cli {

struct CliCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path working_directory;
};

// The claude agent's arguments: its fixed head, then, when `allowed_tools`
// holds a name, "--mcp-config" with the server of `exe_override` allowed those
// names (repeats dropped) and "--allowedTools" naming each; then "--model"
// unless `model_id` is empty, and "--effort" for an accepted effort.
std::vector<std::string> claude_cli_args_with_exe(
    const std::string& prompt, const std::string& model_id,
    const std::optional<std::string>& reasoning_effort,
    const std::vector<std::string>& allowed_tools,
    const std::optional<std::filesystem::path>& exe_override);

// claude_cli_args_with_exe with this executable as the MCP server, run in `workspace`.
CliCommand build_claude_command(const std::filesystem::path& executable, const std::string& prompt,
                                const std::string& model_id,
                                const std::optional<std::string>& reasoning_effort,
                                const std::vector<std::string>& allowed_tools,
                                const std::filesystem::path& workspace);

// The agy agent's arguments; it takes no tools. The model is passed unless
// blank or of the 1.x and 2.x generations, which agy picks itself; the effort
// unless the model's name already ends in "-low", "-medium" or "-high".
std::vector<std::string> agy_cli_args(const std::string& prompt, const std::string& model_id,
                                      const std::optional<std::string>& reasoning_effort);

// agy_cli_args run in `workspace`.
CliCommand build_agy_command(const std::filesystem::path& executable, const std::string& prompt,
                             const std::string& model_id,
                             const std::optional<std::string>& reasoning_effort,
                             const std::filesystem::path& workspace);

}  // namespace kelvo::ai_cli
