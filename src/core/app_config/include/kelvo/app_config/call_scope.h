#pragma once
// What one allowed plug-in call may touch: the allow and deny lists of the command scopes its
// grants carry, joined with its plug-in's global scope. An argument is admitted when some allow
// value matches it and no deny value does. The refusal texts name the command and the argument.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/app_config/path_glob.h"
#include "kelvo/app_config/scope.h"
#include "kelvo/base/expected.h"

namespace kelvo::app_config {

class FsRuntimeScope;

// Borrows the scopes of the access authority it comes from, which outlives every call.
class CallScope {
 public:
  CallScope(std::string command, std::vector<const Scope*> scopes)
      : command_(std::move(command)), scopes_(std::move(scopes)) {}

  // fs and opener paths. A relative path is refused. Symbolic links are followed first, so a
  // link inside an admitted directory cannot lead outside it; answers the resolved path, which
  // is what the plug-in must act on.
  kelvo::Expected<std::filesystem::path, std::string> admit_path(
      const std::filesystem::path& path, const BaseDirectories& bases,
      const FsRuntimeScope* picked_paths = nullptr) const;

  // shell: the program asked for by `name`; answers the executable to start, found through the
  // entry's "cmd" (a bare name is looked up on `search_path`, a colon-separated list).
  kelvo::Expected<std::filesystem::path, std::string> admit_program(
      std::string_view name, std::string_view search_path) const;

  // http and opener URLs.
  kelvo::Expected<void, std::string> admit_url(std::string_view url) const;

  bool empty() const { return scopes_.empty(); }

 private:
  template <class Match>
  bool admitted(Match&& match) const;

  std::string command_;
  std::vector<const Scope*> scopes_;
};

}  // namespace kelvo::app_config
