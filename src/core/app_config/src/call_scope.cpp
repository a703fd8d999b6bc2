/*
 * Decides whether one command call may use a path, a program or a URL, by testing it against the
 * scopes held for that call. The three checks differ in what they compare but share one walk over
 * the scopes, in which a matching deny entry outranks allow entries wherever they stand. A refusal
 * comes back as an error text that starts with the command's name.
 */
#include "kelvo/app_config/call_scope.h"

#include <unistd.h>

#include <algorithm>

#include "fs_runtime_scope.h"
#include "resolve_path.h"

namespace kelvo::app_config {
namespace {

// An unset base directory stays empty and so matches nothing.
std::filesystem::path resolved_base(const std::filesystem::path& path) {
  if (path.empty()) return path;
  return detail::resolve_path(path).value_or(std::filesystem::path());
}

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Leaves at the first deny match, even when an earlier scope has already allowed the value: an
// allow match in the first scope and a deny match in the second give false. No match at all gives
// false too.
template <class Match>
bool CallScope::admitted(Match&& match) const {
  auto any_of = [&](const std::vector<ScopeValue>& values) {
    return std::any_of(values.begin(), values.end(),
                       [&](const ScopeValue& value) { return match(value); });
  };
  bool allowed = false;
  for (const Scope* scope : scopes_) {
    if (any_of(scope->deny)) return false;
    allowed = allowed || any_of(scope->allow);
  }
  return allowed;
}

kelvo::Expected<std::filesystem::path, std::string> CallScope::admit_path(
    const std::filesystem::path& path, const BaseDirectories& bases,
    const FsRuntimeScope* picked_paths) const {
  auto refuse = [&] {
    return kelvo::Unexpected(command_ + ": path " + path.string() +
                             " is outside the allowed scope");
  };
  if (!path.is_absolute()) return refuse();
  // Both the matching and the result use the resolved path, so a caller has to open what is
  // returned rather than what it passed in.
  const auto resolved = detail::resolve_path(path);
  if (!resolved) return refuse();
  const std::filesystem::path& target = *resolved;
  const BaseDirectories resolved_bases{
      resolved_base(bases.app_data), resolved_base(bases.app_local_data),
      resolved_base(bases.app_config), resolved_base(bases.resource)};
  const bool by_scope = admitted([&](const ScopeValue& value) {
    const auto* entry = std::get_if<PathEntry>(&value);
    return entry && entry->glob.matches(target, resolved_bases);
  });
  if (by_scope || (picked_paths && picked_paths->admits(target))) return target;
  return refuse();
}

kelvo::Expected<std::filesystem::path, std::string> CallScope::admit_program(
    std::string_view name, std::string_view search_path) const {
  const ProgramEntry* found = nullptr;
  const bool allowed = admitted([&](const ScopeValue& value) {
    const auto* entry = std::get_if<ProgramEntry>(&value);
    if (!entry || entry->name != name) return false;
    // The first matching allow entry decides which cmd is used when several share a name.
    if (!found) found = entry;
    return true;
  });
  if (!allowed || !found) {
    return kelvo::Unexpected(command_ + ": program " + std::string(name) +
                             " is not allowed by the scope");
  }
  const std::filesystem::path cmd(found->cmd);
  // A cmd with a directory part must be absolute; only a bare file name is looked up in the search
  // path.
  if (cmd.has_parent_path()) {
    if (cmd.is_absolute() && is_executable_file(cmd)) return cmd;
  } else {
    std::size_t start = 0;
    // For "/usr/bin:/bin" (13 characters) the first colon is at 8, so start becomes 9; the last
    // entry ends at 13, start becomes 14 and the loop ends.
    while (start <= search_path.size()) {
      std::size_t colon = search_path.find(':', start);
      if (colon == std::string_view::npos) colon = search_path.size();
      const std::filesystem::path dir(search_path.substr(start, colon - start));
      // An empty or relative entry would make the result depend on the working directory.
      if (dir.is_absolute() && is_executable_file(dir / cmd)) return dir / cmd;
      start = colon + 1;
    }
  }
  return kelvo::Unexpected(command_ + ": program " + found->cmd + " was not found");
}

kelvo::Expected<void, std::string> CallScope::admit_url(std::string_view url) const {
  const bool allowed = admitted([&](const ScopeValue& value) {
    const auto* entry = std::get_if<UrlEntry>(&value);
    return entry && entry->pattern.matches(url);
  });
  if (allowed) return {};
  return kelvo::Unexpected(command_ + ": url " + std::string(url) + " is not allowed by the scope");
}

}  // namespace kelvo::app_config
