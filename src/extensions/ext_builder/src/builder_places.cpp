/*
 * Turns the known folders into candidate paths and answers with the first that passes a stat
 * check. Both resolvers try the installed places before the development tree, and resolve_tool
 * alone goes on to ask a callback when none fits. Nothing is remembered between calls, so each
 * answer reflects the disk at that moment.
 */
#include "kelvo/ext_builder/builder_places.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::ext_builder {

namespace {

// One execute bit of the three is enough: mode 0744 passes, 0644 does not.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool is_nonempty_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

std::string development_name(std::string_view name) {
  return std::string(name) + "-" + KELVO_EXT_BUILDER_TARGET_TRIPLE;
}

std::vector<std::filesystem::path> binary_candidates(const BuilderPlaces& places,
                                                     std::string_view name) {
  std::vector<std::filesystem::path> out;
  if (places.executable_dir) out.push_back(*places.executable_dir / std::string(name));
  if (places.resource_dir) out.push_back(*places.resource_dir / std::string(name));
  if (places.development_dir)
    out.push_back(*places.development_dir / "binaries" / development_name(name));
  return out;
}

std::optional<std::filesystem::path> resolve_tool(const BuilderPlaces& places,
                                                  std::string_view name,
                                                  const InstalledRuntime& installed) {
  for (auto& candidate : binary_candidates(places, name))
    if (is_executable_file(candidate)) return candidate;
  if (!installed) return std::nullopt;
  // An empty answer skips the check below and is returned as it is; a path that is given must pass
  // the same test as the candidates.
  auto found = installed(name);
  if (found && !is_executable_file(*found)) return std::nullopt;
  return found;
}

std::optional<std::filesystem::path> resolve_sidecar_js(const BuilderPlaces& places) {
  std::vector<std::filesystem::path> candidates;
  if (places.resource_dir) {
    candidates.push_back(*places.resource_dir / "ext-builder" / "sidecar.js");
    candidates.push_back(*places.resource_dir / "resources" / "ext-builder" / "sidecar.js");
  }
  if (places.development_dir)
    candidates.push_back(*places.development_dir / "resources" / "ext-builder" / "sidecar.js");
  for (auto& candidate : candidates)
    if (is_nonempty_file(candidate)) return candidate;
  return std::nullopt;
}

// stat follows links, so for a link the owner and mode judged are those of the folder it leads to.
// The owner must be the effective user: with that met, mode 0755 passes and 0775 is refused for
// its group write bit.
std::optional<std::filesystem::path> trusted_development_dir(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  return folder;
}

}  // namespace kelvo::ext_builder
