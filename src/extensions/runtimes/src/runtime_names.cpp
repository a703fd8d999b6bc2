/*
 * Checks runtime names and finds a runtime's executable on the disk. A name becomes a path
 * component below the root, so the lookup runs the check first and answers none for a bad name. It
 * then picks the highest version directory and expects the executable at
 * "<root>/<name>/<version>/<name>".
 */
#include "kelvo/runtimes/runtime_names.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "kelvo/base/utf8.h"
#include "kelvo/extension_installer/versions.h"
#include "kelvo/runtimes/artifact_choice.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;

Expected<void, AppError> validate_runtime_name(std::string_view name) {
  if (utf8::trim_white_space(name).empty())
    return Unexpected(AppError::validation("Runtime name cannot be empty"));
  const std::string quoted = "'" + std::string(name) + "'";
  // Refused anywhere in the name, so "a..b" fails too.
  if (name.find("..") != std::string_view::npos)
    return Unexpected(
        AppError::validation("Runtime name " + quoted + " contains invalid characters"));
  // A NUL would cut the path short where the system reads it, naming
  // another directory than the one checked.
  const bool single_component =
      name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && name != ".";
  if (!single_component)
    return Unexpected(
        AppError::validation("Runtime name " + quoted + " must be a single plain directory name"));
  return {};
}

std::string binary_file_name(std::string_view name) { return std::string(name); }

std::optional<fs::path> installed_binary_path(const fs::path& root, std::string_view name) {
  if (!validate_runtime_name(name)) return std::nullopt;
  std::error_code error;
  fs::directory_iterator listing(root / name, error);
  if (error) return std::nullopt;
  std::optional<std::string> newest;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string version = it->path().filename().string();
    // Passes over names such as "1.0.0.bak-4711", the form of a backup that an install can leave
    // beside the versions.
    if (!utf8::is_valid(version) || !is_semantic_version(version)) continue;
    std::error_code type_error;
    if (!fs::is_directory(it->path(), type_error)) continue;  // links followed
    // The listing comes in no particular order, so each version is held against the highest seen
    // so far.
    if (!newest || extension_installer::compare_versions(version, *newest) > 0) newest = version;
  }
  if (!newest) return std::nullopt;
  // Only the newest version counts: an older one is never a fallback.
  fs::path candidate = root / name / *newest / binary_file_name(name);
  std::error_code type_error;
  if (!fs::is_regular_file(candidate, type_error)) return std::nullopt;
  return candidate;
}

}  // namespace kelvo::runtimes
