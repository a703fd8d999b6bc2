#pragma once
// File-path globs of the fs and opener scopes: "*" and "?" stay within one path component,
// a "**" component spans any number of components (none included). A pattern is absolute,
// starts with "**", or starts with one of the base-directory variables "$APPDATA",
// "$APPLOCALDATA", "$APPCONFIG", "$RESOURCE". Matching is case-sensitive and "*" also
// matches names that begin with a dot.
//
// Deliberately not the gitignore-style glob of the file index: "[", "{" and "\"
// are plain characters here, since scope patterns name real paths (a folder
// called "[draft]" must be grantable), and there are no classes, alternatives,
// escapes or case folding.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::app_config {

struct BaseDirectories {
  std::filesystem::path app_data;
  std::filesystem::path app_local_data;
  std::filesystem::path app_config;
  std::filesystem::path resource;
};

class PathGlob {
 public:
  static kelvo::Expected<PathGlob, std::string> parse(std::string_view pattern);

  // `path` must be absolute and lexically normal; the base directories are used as given.
  bool matches(const std::filesystem::path& path, const BaseDirectories& bases) const;
  const std::string& pattern() const { return pattern_; }

 private:
  enum class Root { Filesystem, AppData, AppLocalData, AppConfig, Resource };
  PathGlob(std::string pattern, Root root, std::vector<std::string> components)
      : pattern_(std::move(pattern)), root_(root), components_(std::move(components)) {}

  std::string pattern_;
  Root root_;
  std::vector<std::string> components_;  // after the root
};

}  // namespace kelvo::app_config
