#pragma once
// File-path globs of the fs and opener scopes: "*" and "?" stay within one path component,
// a "**" component spans any number of components (none included). A pattern is absolute,
// starts with "**", or starts with one of the base-directory variables "$APPDATA",
// "$APPLOCALDATA", "$APPCONFIG", "$RESOURCE". Matching is case-sensitive and "*" also
// matches names that begin with a dot.
//
// "[", "{" and "\" are plain characters here, since scope patterns name real
// paths (a folder called "[draft]" must be grantable): the pattern is handed
// to the project's glob engine with them escaped.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/glob.h"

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
  PathGlob(std::string pattern, Root root, kelvo::glob::Glob below_root)
      : pattern_(std::move(pattern)), root_(root), below_root_(std::move(below_root)) {}

  std::string pattern_;
  Root root_;
  kelvo::glob::Glob below_root_;  // the components after the root, each followed by "/"
};

}  // namespace kelvo::app_config
