/*
 * Finds the executable of a command-line agent, decides which tools of a turn it can reach, and
 * prepares the private folders it runs in. Provider kinds are first folded into engine names, on
 * which both the search places and the tool rule depend. The search goes from the user's own path
 * to the known install places and last to "which". One function decides which tools are dropped,
 * and the list of kept names is built from its answer. Results are not cached, so each call looks
 * at the file system afresh.
 */
#include "kelvo/ai_cli/cli_agents.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/mcp_server_tools/server_tools.h"
#include "kelvo/platform/process.h"
#include "user_home.h"

namespace kelvo::ai_cli {

namespace {

constexpr std::string_view kLogSource = "kelvo::ai_cli";
constexpr std::string_view kBuiltinPrefix = "builtin:";
constexpr std::string_view kEncodedBuiltinPrefix = "builtin__";

bool starts_with(std::string_view text, std::string_view prefix) {
  // `substr` stops at the end of the text, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// The server mode's name of a built-in tool ("builtin:web-search" and
// "builtin__web_search" are "web-search"); none for a tool that is not
// built-in.
std::optional<std::string> builtin_tool_id(std::string_view name) {
  // The prefix is checked before the conversion so that a tool merely called "web-search" is not
  // taken for the built-in one.
  if (!starts_with(name, kBuiltinPrefix) && !starts_with(name, kEncodedBuiltinPrefix))
    return std::nullopt;
  return mcp_server_tools::server_tool_id(name);
}

// The agent reaches built-in tools only through the server mode, which
// offers only some of them.
bool is_served_tool(std::string_view name) {
  const auto id = builtin_tool_id(name);
  return id && mcp_server_tools::is_server_tool(*id);
}

// The lookup blocks its caller, and this is the longest the child may run.
constexpr std::chrono::seconds kWhichLimit{4};
constexpr std::size_t kWhichOutputCap = std::size_t{64} << 10;

bool is_existing_file(const std::filesystem::path& path) {
  // The overload with an error code turns a failed check, such as an unreadable parent folder,
  // into false instead of an exception. Links are followed, so a link to a regular file counts.
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

// The program an engine's installers put on the PATH; none for an engine
// that is not one of the three agents.
std::optional<std::string> program_of(std::string_view engine) {
  // Expects the result of normalize_engine: "anthropic" itself would find no program here.
  if (engine == "google") return "agy";
  if (engine == "openai") return "codex";
  if (engine == "claude") return "claude";
  return std::nullopt;
}

std::optional<std::filesystem::path> which(const std::string& program) {
  platform::ProcessSpec spec;
  spec.program = "which";
  spec.args = {program};
  // A lookup that hangs goes, with whatever it started, after its time.
  spec.own_process_group = true;
  spec.deadline = kWhichLimit;
  spec.output_cap = kWhichOutputCap;
  auto output = platform::run(spec);
  if (output && output->timed_out) return std::nullopt;
  // "which" exits with a code other than 0 when it finds nothing, so this covers a missing program
  // as well as a failed start.
  if (!output || output->exit_code != 0) return std::nullopt;
  // `rest` and `line` are views into this string, so it has to live as long as the loop.
  const std::string text = utf8::lossy(output->stdout_text);
  std::string_view rest = text;
  while (!rest.empty()) {
    // Without a line feed `find` gives the largest size value, which the minimum cuts to the end
    // of the text. For "/usr/bin/agy" and a line feed, `end` is 12 and 13 characters are removed,
    // which leaves nothing and ends the loop.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = utf8::trim_white_space(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && is_existing_file(std::string(line))) return std::filesystem::path(line);
  }
  return std::nullopt;
}

Expected<std::filesystem::path, ai_types::AiError> subfolder(const std::filesystem::path& data_dir,
                                                             const char* name, const char* what) {
  auto folder = data_dir / name;
  std::error_code error;
  // Missing parents are created too, and a folder that already exists is no error. The mode is
  // therefore set again on every call, but on the last folder only.
  std::filesystem::create_directories(folder, error);
  // The agents' folders hold the prompt's files and a link to a login:
  // this user's alone.
  if (!error) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  // Both steps end here, so a folder whose mode cannot be set is reported in the same way as one
  // that cannot be created.
  if (error)
    return Unexpected(ai_types::AiError::other("Failed to create " + std::string(what) +
                                               " directory at " + debug_form(folder.string()) +
                                               ": " + error.message()));
  return folder;
}

}  // namespace

// Only the beginning counts, so "google-vertex" becomes "google". Normalizing an engine name again
// changes nothing, which lets callers pass either form.
std::string normalize_engine(std::string_view kind) {
  if (starts_with(kind, "google")) return "google";
  if (starts_with(kind, "openai")) return "openai";
  if (starts_with(kind, "anthropic") || starts_with(kind, "claude")) return "claude";
  return std::string(kind);
}

std::vector<std::filesystem::path> cli_candidates(std::string_view agent_name) {
  const std::string engine = normalize_engine(agent_name);
  const auto home = user_home();
  const auto in_home = [&](const char* relative) {
    return home ? std::optional(*home / relative) : std::nullopt;
  };
  // Places under the home folder are empty when no home is known. They are skipped when the list
  // is copied, and the order of the others stays.
  std::vector<std::optional<std::filesystem::path>> places;
  if (engine == "claude") {
    places = {in_home(".local/bin/claude"), in_home(".npm-global/bin/claude"),
              std::filesystem::path("/opt/homebrew/bin/claude"),
              std::filesystem::path("/usr/local/bin/claude")};
  } else if (engine == "openai") {
    // The system-wide places come first for this one.
    places = {std::filesystem::path("/opt/homebrew/bin/codex"),
              std::filesystem::path("/usr/local/bin/codex"), in_home(".local/bin/codex"),
              in_home(".cargo/bin/codex")};
  } else if (engine == "google") {
    places = {in_home(".local/bin/agy"), std::filesystem::path("/opt/homebrew/bin/agy"),
              std::filesystem::path("/usr/local/bin/agy")};
  }
  std::vector<std::filesystem::path> candidates;
  for (auto& place : places)
    if (place) candidates.push_back(std::move(*place));
  return candidates;
}

std::optional<std::filesystem::path> resolve_cli_binary(
    std::string_view agent_name, const std::optional<std::string>& custom_path) {
  if (custom_path) {
    const std::string_view trimmed = utf8::trim_white_space(*custom_path);
    if (!trimmed.empty()) {
      // With the home folder "/home/u", "~/bin/codex" becomes "/home/u/bin/codex". The slash goes
      // with the tilde, since joining an absolute path would replace the home folder. With no home
      // known, the text is used as it stands.
      std::filesystem::path path{std::string(trimmed)};
      if (starts_with(trimmed, "~/"))
        if (const auto home = user_home()) path = *home / std::string(trimmed.substr(2));
      if (is_existing_file(path)) return path;
      return std::nullopt;
    }
  }
  // The known places need only a file check each, and a child process is started only when all of
  // them fail.
  for (const auto& place : cli_candidates(agent_name))
    if (is_existing_file(place)) return place;
  // Any other provider id names whatever program happens to be on the PATH
  // under that name; only a path the user gave runs it.
  const auto program = program_of(normalize_engine(agent_name));
  if (!program) return std::nullopt;
  return which(*program);
}

std::vector<const ai_types::ToolDefinition*> dropped_cli_tools(
    std::string_view agent_name, const std::vector<ai_types::ToolDefinition>& tools) {
  const std::string engine = normalize_engine(agent_name);
  const bool takes_builtins = engine == "claude" || engine == "openai";
  // The pointers lead into the caller's `tools`, which must stay alive and unchanged while they
  // are used.
  std::vector<const ai_types::ToolDefinition*> dropped;
  for (const auto& tool : tools)
    if (!takes_builtins || !is_served_tool(tool.name)) dropped.push_back(&tool);
  return dropped;
}

std::vector<const ai_types::ToolDefinition*> dropped_tools(
    std::string_view agent_name, const std::optional<std::string>& connection_mode,
    const std::vector<ai_types::ToolDefinition>& tools) {
  // An absent mode compares unequal to "cli", so it drops nothing either.
  if (connection_mode != "cli") return {};
  return dropped_cli_tools(agent_name, tools);
}

std::vector<std::string> filter_cli_builtin_tools(
    std::string_view agent_name, const std::vector<ai_types::ToolDefinition>& tools) {
  const auto dropped = dropped_cli_tools(agent_name, tools);
  for (const auto* tool : dropped)
    log_warn(kLogSource, "[cli] Dropping tool '" + tool->name + "' for " + std::string(agent_name) +
                             " CLI run; not supported in CLI mode");
  std::vector<std::string> kept;
  for (const auto& tool : tools) {
    // Tools are matched by address, not by name. The loop must go over `tools` by reference,
    // because a copy would never be found among the dropped ones.
    if (std::find(dropped.begin(), dropped.end(), &tool) != dropped.end()) continue;
    // A tool that was not dropped has an id, as the drop rule already required one. Both spellings
    // of one tool give the same name twice here, and the claude command removes such repeats.
    if (auto id = builtin_tool_id(tool.name)) kept.push_back(std::move(*id));
  }
  return kept;
}

Expected<std::filesystem::path, ai_types::AiError> resolve_cli_workspace_dir(
    const std::filesystem::path& data_dir) {
  return subfolder(data_dir, "cli-workspace", "CLI workspace");
}

Expected<std::filesystem::path, ai_types::AiError> resolve_codex_home_dir(
    const std::filesystem::path& data_dir) {
  // The second argument names the folder on disk, and the third appears only in the error message.
  return subfolder(data_dir, "codex-home", "CODEX_HOME");
}

}  // namespace kelvo::ai_cli
