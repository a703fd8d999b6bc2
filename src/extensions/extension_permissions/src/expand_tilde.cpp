/*
 * Turns a declared pattern into a path purely from its text; the file system is not consulted and
 * symbolic links stay unresolved.
 */
#include "kelvo/extension_permissions/expand_tilde.h"

namespace kelvo::extension_permissions {

std::filesystem::path expand_tilde(std::string_view pattern, const std::filesystem::path& home) {
  if (pattern == "~") return home;
  if (pattern.starts_with("~/")) return home / std::filesystem::path(pattern.substr(2));
  return std::filesystem::path(pattern);
}

}  // namespace kelvo::extension_permissions
