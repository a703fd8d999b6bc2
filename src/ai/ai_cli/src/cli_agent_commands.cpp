/*
 * Builds the argument lists for one non-interactive run of the claude or agy agent and pairs each
 * with its program and working folder. Both lists start with a fixed head that holds the prompt
 * and asks for JSON lines, and optional flags for model and effort follow. For claude, the allowed
 * tools go into the list twice: inside the MCP configuration, which limits what the server offers,
 * and after a flag that lets the agent call them. Nothing is started here.
 */
#include "cli_agent_commands.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"
#include "kelvo/mcp_server_tools/server_tools.h"

namespace kelvo::ai_cli {

namespace {

// Claude calls an MCP tool "mcp__<server>__<tool>", so the prefix below must contain this very
// name. If only one of them changes, the allowed names no longer match the server's tools.
constexpr std::string_view kMcpServerName = "kelvo";
constexpr std::string_view kMcpToolPrefix = "mcp__kelvo__";

// The match is exact. An absent effort, or a level such as "none" or "minimal", gives false, and
// the callers then leave the flag out.
bool is_accepted_effort(const std::optional<std::string>& effort) {
  constexpr std::array<std::string_view, 5> kAccepted = {"low", "medium", "high", "xhigh", "max"};
  return effort && std::find(kAccepted.begin(), kAccepted.end(), *effort) != kAccepted.end();
}

// The first occurrence keeps its place: "a", "b", "a" becomes "a", "b".
std::vector<std::string> without_repeats(const std::vector<std::string>& names) {
  std::vector<std::string> unique;
  for (const auto& name : names)
    if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
  return unique;
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += separator;
    text += name;
  }
  return text;
}

// Compact, its keys in the order claude's own configuration writer sorts them.
std::string mcp_config_json(const std::string& server_program,
                            const std::vector<std::string>& tools) {
  kelvo::Json server = kelvo::Json::object();
  // The names travel as a single argument after "--allow", so tools "a" and "b" arrive as "a,b".
  server["args"] = kelvo::Json::array({"mcp-server", "--allow", joined(tools, ",")});
  server["command"] = server_program;
  kelvo::Json servers = kelvo::Json::object();
  servers[std::string(kMcpServerName)] = std::move(server);
  kelvo::Json config = kelvo::Json::object();
  config["mcpServers"] = std::move(servers);
  return dump_lossy(config);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The length test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<std::string> claude_cli_args_with_exe(
    const std::string& prompt, const std::string& model_id,
    const std::optional<std::string>& reasoning_effort,
    const std::vector<std::string>& allowed_tools,
    const std::optional<std::filesystem::path>& exe_override) {
  // No built-in tools, no slash commands and no settings of the user's own:
  // the agent reaches only the MCP server named here.
  std::vector<std::string> args = {"-p",
                                   prompt,
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--disable-slash-commands",
                                   "--permission-mode",
                                   "dontAsk",
                                   "--tools",
                                   "",
                                   "--strict-mcp-config",
                                   "--setting-sources",
                                   ""};
  // Repeats are removed once, before both uses, so that the server and the agent are given the
  // same names.
  const auto tools = without_repeats(allowed_tools);
  // Without tools neither flag is added, and as the head has "--strict-mcp-config", the agent then
  // has no MCP server at all.
  if (!tools.empty()) {
    args.emplace_back("--mcp-config");
    args.push_back(
        mcp_config_json(mcp_server_tools::resolve_kelvo_mcp_exe_path(exe_override), tools));
    args.emplace_back("--allowedTools");
    // Each name is an argument of its own, "web-search" becoming "mcp__kelvo__web-search". The
    // flag takes values up to the next flag, which is why the prompt stands in the head and not
    // after these.
    for (const auto& tool : tools) args.push_back(std::string(kMcpToolPrefix) + tool);
  }
  if (!model_id.empty()) {
    args.emplace_back("--model");
    args.push_back(model_id);
  }
  if (is_accepted_effort(reasoning_effort)) {
    args.emplace_back("--effort");
    args.push_back(*reasoning_effort);
  }
  return args;
}

CliCommand build_claude_command(const std::filesystem::path& executable, const std::string& prompt,
                                const std::string& model_id,
                                const std::optional<std::string>& reasoning_effort,
                                const std::vector<std::string>& allowed_tools,
                                const std::filesystem::path& workspace) {
  return {executable,
          claude_cli_args_with_exe(prompt, model_id, reasoning_effort, allowed_tools, std::nullopt),
          workspace};
}

std::vector<std::string> agy_cli_args(const std::string& prompt, const std::string& model_id,
                                      const std::optional<std::string>& reasoning_effort) {
  std::vector<std::string> args = {
      "-p", prompt, "--output-format", "stream-json", "--disable-slash-commands", "--sandbox"};
  // This is a view into `model_id`, used for all the tests below, so blanks around the name cannot
  // hide its prefix or suffix.
  const std::string_view model = utf8::trim_white_space(model_id);
  // "gemini-2.5-pro" is left out here, while "gemini-3-pro" is passed on.
  if (!model.empty() && !model.starts_with("gemini-1.") && !model.starts_with("gemini-2.")) {
    args.emplace_back("--model");
    args.emplace_back(model);
  }
  // A model named "gemini-3-pro-high" already carries its effort, so no flag is added that could
  // contradict it. The test looks at the name even when "--model" was left out above.
  const bool model_names_effort =
      ends_with(model, "-low") || ends_with(model, "-medium") || ends_with(model, "-high");
  if (is_accepted_effort(reasoning_effort) && !model_names_effort) {
    args.emplace_back("--effort");
    args.push_back(*reasoning_effort);
  }
  return args;
}

CliCommand build_agy_command(const std::filesystem::path& executable, const std::string& prompt,
                             const std::string& model_id,
                             const std::optional<std::string>& reasoning_effort,
                             const std::filesystem::path& workspace) {
  return {executable, agy_cli_args(prompt, model_id, reasoning_effort), workspace};
}

}  // namespace kelvo::ai_cli
