#include "kelvo/codex_client/codex_launch.h"

#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "kelvo/base/debug_form.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/mcp_server_tools/server_tools.h"

namespace kelvo::codex_client {

namespace {

constexpr std::string_view kLaunchLogSource = "kelvo::codex_client";

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

ai_types::AiError failure(std::string message) {
  return ai_types::AiError::other(std::move(message));
}

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::vector<std::string> components_of(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part.string());
  return parts;
}

// Equal by path components, so "/a/b/" and "/a//b" name "/a/b".
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components_of(a) == components_of(b);
}

Expected<std::filesystem::path, ai_types::AiError> login_source(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& user_codex_dir) {
  if (user_codex_dir) {
    const auto direct = *user_codex_dir / "auth.json";
    std::error_code unused;
    if (std::filesystem::is_regular_file(direct, unused)) return direct;
    return *user_codex_dir / ".codex" / "auth.json";
  }
  if (const char* named = std::getenv("CODEX_HOME"); named != nullptr && utf8::is_valid(named)) {
    const std::string_view trimmed = utf8::trim_white_space(named);
    if (!trimmed.empty() && !same_folder(std::filesystem::path(trimmed), home))
      return std::filesystem::path(trimmed) / "auth.json";
  }
  std::string user_home;
  if (const char* env_home = std::getenv("HOME"); env_home != nullptr && *env_home != '\0') {
    user_home = env_home;
  } else {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
      user_home = found->pw_dir;
  }
  if (user_home.empty())
    return Unexpected(failure("Could not resolve user home directory for Codex login"));
  return std::filesystem::path(user_home) / ".codex" / "auth.json";
}

// The home is this user's alone: a folder someone else owns could hold a
// link to a login of theirs, or read ours.
Expected<void, ai_types::AiError> make_private_folder(const std::filesystem::path& home) {
  std::error_code creating;
  std::filesystem::create_directories(home, creating);
  if (creating)
    return Unexpected(failure("Failed to create isolated CODEX_HOME at " + debug_path(home) + ": " +
                              creating.message()));
  struct stat info {};
  if (::lstat(home.c_str(), &info) != 0)
    return Unexpected(failure("Failed to create isolated CODEX_HOME at " + debug_path(home) + ": " +
                              system_text(errno)));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return Unexpected(failure("Refusing isolated CODEX_HOME at " + debug_path(home) +
                              ": it is not a folder owned by this user"));
  if ((info.st_mode & 07777) != 0700 && ::chmod(home.c_str(), 0700) != 0)
    return Unexpected(failure("Failed to create isolated CODEX_HOME at " + debug_path(home) + ": " +
                              system_text(errno)));
  return {};
}

// Turns of this process replace the link one at a time; the new link is
// made under a name of its own and renamed over the old, so a reader never
// finds "auth.json" missing or half made.
std::mutex& link_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> replace_link(const std::filesystem::path& source,
                                        const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const std::lock_guard lock(link_lock());
  const auto temporary = target.parent_path() / (".auth.json." + std::to_string(::getpid()) + "." +
                                                 std::to_string(counter.fetch_add(1)) + ".tmp");
  ::unlink(temporary.c_str());
  if (::symlink(source.c_str(), temporary.c_str()) != 0) return system_text(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return system_text(error);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> build_codex_args(
    const std::vector<std::string>& allowed_tools,
    const std::optional<std::filesystem::path>& executable_override) {
  std::vector<std::string> args = {"app-server", "--stdio",
                                   "--disable",  "shell_tool",
                                   "--disable",  "unified_exec",
                                   "--disable",  "apps",
                                   "--disable",  "multi_agent",
                                   "-c",         "web_search=\"disabled\"",
                                   "-c",         "tools.web_search=false",
                                   "-c",         "mcp_servers={}"};
  std::vector<std::string> kept;
  for (const auto& name : allowed_tools)
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
  if (kept.empty()) return args;
  const std::string executable = mcp_server_tools::resolve_kelvo_mcp_exe_path(executable_override);
  const kelvo::Json server_args = kelvo::Json::array({"mcp-server", "--allow", joined(kept)});
  args.insert(args.end(), {"-c", "mcp_servers.kelvo.command=" + dump_lossy(kelvo::Json(executable)),
                           "-c", "mcp_servers.kelvo.args=" + dump_lossy(server_args), "-c",
                           "mcp_servers.kelvo.default_tools_approval_mode=\"prompt\""});
  return args;
}

Expected<std::filesystem::path, ai_types::AiError> prepare_codex_home_in(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& user_codex_dir) {
  if (auto made = make_private_folder(home); !made) return Unexpected(made.error());
  auto source = login_source(home, user_codex_dir);
  if (!source) return Unexpected(source.error());
  std::error_code unused;
  if (!std::filesystem::is_regular_file(*source, unused)) {
    std::string message = "Codex login not found. Please log in using the Codex CLI first.";
    log_warn(kLaunchLogSource, "[codex] " + message + " (checked " + debug_path(*source) + ")");
    return Unexpected(failure(std::move(message)));
  }
  const auto target = home / "auth.json";
  if (auto error = replace_link(*source, target)) {
    std::string message = "Couldn't link your Codex login for Kelvo: " + *error;
    log_error(kLaunchLogSource, "[codex] " + message + " (symlink from " + debug_path(*source) +
                                    " to " + debug_path(target) + ")");
    return Unexpected(failure(std::move(message)));
  }
  return home;
}

}  // namespace kelvo::codex_client
