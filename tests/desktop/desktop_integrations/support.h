#pragma once
// What the calendar, media and shortcuts suites share: extensions that hold
// the permissions a test names, the developer detail of a refusal, and
// fake tools written as scripts into a folder of their own.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "test_app.h"

namespace kelvo::testing {

inline void grant_permissions(TestApp& app, const std::string& extension_id,
                              std::set<std::string> permissions) {
  app.app()
      .state()
      .try_get<extension_permissions::ExtensionPermissionRegistry>()
      ->register_permissions(extension_id, std::move(permissions), {});
}

// "Validation error: ...", or the argument error's text.
inline std::string refusal_detail(const InvokeResult& result) {
  if (result) return "(succeeded)";
  if (!result.error().is_object()) return result.error().dump();
  return result.error().value("developerDetail", result.error().dump());
}

// An executable bash script at `path`.
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace kelvo::testing
