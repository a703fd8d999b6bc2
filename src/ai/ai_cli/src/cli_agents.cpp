#include "kelvo/ai_cli/cli_agents.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/platform/process.h"

namespace kelvo::ai {

namespace {

constexpr std::string_view kLogSource = "kelvo::ai_cli";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return {};
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

std::string program_of(std::string_view engine) {
  if (engine == "google") return "agy";
  if (engine == "openai") return "codex";
  return std::string(engine);  // "claude", or a generic program's own name
}

// Where each tool's own installers put it, most specific first.
std::vector<std::filesystem::path> known_locations(std::string_view engine) {
  const auto home = home_folder();
  std::vector<std::filesystem::path> places;
  if (engine == "claude") places.push_back(home / ".claude" / "local" / "claude");
  if (engine == "claude" || engine == "openai" || engine == "google") {
    const std::string program = program_of(engine);
    places.push_back(home / ".local" / "bin" / program);
    places.push_back(home / ".npm-global" / "bin" / program);
    places.push_back(std::filesystem::path("/usr/local/bin") / program);
  }
  if (home.empty()) std::erase_if(places, [](const auto& place) { return place.is_relative(); });
  return places;
}

std::optional<std::filesystem::path> which(const std::string& program) {
  platform::ProcessSpec spec;
  spec.program = "which";
  spec.args = {program};
  auto output = platform::run(spec);
  if (!output || output->exit_code != 0) return std::nullopt;
  const std::string& text = output->stdout_text;
  std::filesystem::path first = text.substr(0, text.find('\n'));
  if (!is_existing_file(first)) return std::nullopt;
  return first;
}

Expected<std::filesystem::path, std::string> subfolder(const std::filesystem::path& data_dir,
                                                       const char* name, const char* what) {
  auto folder = data_dir / name;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return Unexpected("Failed to create " + std::string(what) + " directory at " + folder.string() +
                      ": " + error.message());
  return folder;
}

}  // namespace

std::string normalize_engine(std::string_view kind) {
  if (starts_with(kind, "google")) return "google";
  if (starts_with(kind, "openai")) return "openai";
  if (starts_with(kind, "anthropic") || starts_with(kind, "claude")) return "claude";
  return std::string(kind);
}

std::optional<std::filesystem::path> resolve_cli_binary(
    std::string_view agent_name, const std::optional<std::string>& custom_path) {
  if (custom_path) {
    std::string_view trimmed = utf8::trim_white_space(*custom_path);
    if (!trimmed.empty()) {
      std::filesystem::path path = starts_with(trimmed, "~/")
                                       ? home_folder() / std::string(trimmed.substr(2))
                                       : std::filesystem::path(std::string(trimmed));
      if (is_existing_file(path)) return path;
      return std::nullopt;
    }
  }
  const std::string engine = normalize_engine(agent_name);
  for (const auto& place : known_locations(engine))
    if (is_existing_file(place)) return place;
  return which(program_of(engine));
}

std::vector<std::string> filter_cli_builtin_tools(std::string_view agent_name,
                                                  const std::vector<ToolDefinition>& tools) {
  const std::string engine = normalize_engine(agent_name);
  const bool takes_builtins = engine == "claude" || engine == "openai";
  std::vector<std::string> kept;
  for (const auto& tool : tools) {
    if (takes_builtins &&
        (starts_with(tool.name, "builtin:") || starts_with(tool.name, "builtin__"))) {
      kept.push_back(tool.name);
      continue;
    }
    log_warn(kLogSource, "[cli] Dropping tool '" + tool.name + "' for " + std::string(agent_name) +
                             " CLI run; not supported in CLI mode");
  }
  return kept;
}

Expected<std::filesystem::path, std::string> resolve_cli_workspace_dir(
    const std::filesystem::path& data_dir) {
  return subfolder(data_dir, "cli-workspace", "CLI workspace");
}

Expected<std::filesystem::path, std::string> resolve_codex_home_dir(
    const std::filesystem::path& data_dir) {
  return subfolder(data_dir, "codex-home", "CODEX_HOME");
}

}  // namespace kelvo::ai
