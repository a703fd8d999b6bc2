/*
 * Decides whether a path may be moved to the Trash and returns the exact path to act on. The text
 * is checked for form and existence, split into a parent and a last name, then rebuilt as the
 * resolved parent plus that name untouched. The rebuilt path, not the given text, is what the home
 * and protected-location tests judge and what the caller receives.
 */
#include "file_manager.h"

#include <sys/stat.h>

#include <system_error>

#include "kelvo/extension_permissions/files_scope.h"
#include "path_scope.h"

namespace kelvo::file_access {

namespace fs = std::filesystem;

kelvo::Expected<fs::path, kelvo::AppError> validate_trash_path(
    std::string_view text, const fs::path& home, const std::vector<fs::path>& protected_roots) {
  const std::string given(text);
  const fs::path path(given);
  if (!path.is_absolute() || given.find('\0') != std::string::npos)
    return kelvo::Unexpected(kelvo::AppError::other("Path must be absolute: " + given));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return kelvo::Unexpected(kelvo::AppError::other("Path does not exist: " + given));
  // A trailing separator or "." names the folder itself.
  fs::path named = path;
  // "/home/a/docs/./" loses its empty last name, then the ".", and ends as "/home/a/docs". The
  // root is its own parent, which stops the loop.
  while (named.has_parent_path() && named.parent_path() != named &&
         (named.filename().empty() || named.filename() == "."))
    named = named.parent_path();
  const auto name = named.filename();
  if (name.empty() || name == ".." || !named.has_parent_path() || named.parent_path() == named)
    return kelvo::Unexpected(
        kelvo::AppError::other("Path does not name a file or directory: " + given));
  std::error_code error;
  const auto parent = fs::canonical(named.parent_path(), error);
  if (error)
    return kelvo::Unexpected(
        kelvo::AppError::other("Could not resolve '" + given + "': " + error.message()));
  const auto resolved_home = fs::canonical(home, error);
  if (error)
    return kelvo::Unexpected(
        kelvo::AppError::other("Could not resolve home directory: " + error.message()));
  const auto target = parent / name;
  if (!inside_root(target, resolved_home))
    return kelvo::Unexpected(
        kelvo::AppError::other("Access denied: path '" + given + "' is outside home directory"));
  // inside_root accepts the root itself, so home needs a test of its own.
  if (target == resolved_home)
    return kelvo::Unexpected(kelvo::AppError::other(
        "Access denied: the home directory itself cannot be moved to the trash"));
  // Extensions reach this through the front end too: their protected
  // locations hold here as well.
  std::vector<fs::path> roots;
  // The target's parent is resolved, so the roots are resolved too; otherwise a root reached
  // through a link would not match.
  for (const auto& root : protected_roots) roots.push_back(resolved_or_given(root));
  if (auto denied =
          extension_permissions::files_scope::check_path_denied(target, resolved_home, roots);
      !denied)
    return kelvo::Unexpected(kelvo::AppError::other("Access denied: " + denied.error().text()));
  return target;
}

}  // namespace kelvo::file_access
