#pragma once
// A home, app data and temp directory under a fresh temp dir, and an
// extension "ext" holding "files:read" with the patterns a test declares.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/file_access/host_directories.h"
#include "path_scope.h"
#include "temp_directory.h"

namespace kelvo::file_access::scope_tests {

namespace fs = std::filesystem;

class ScopeFixture : public ::testing::Test {
 protected:
  ScopeFixture() {
    // Canonical, so resolved paths in expectations compare equal.
    root = fs::canonical(tmp.path());
    home = root / "home";
    dirs.home = home;
    dirs.app_data = home / ".local" / "share" / "org.kelvo";
    dirs.temp = root / "tmp";
    for (const auto& dir : {home, dirs.app_data, dirs.temp}) fs::create_directories(dir);
    declare({"~/Documents/**"});
  }

  void declare(const std::vector<std::string>& patterns) {
    registry.register_permissions("ext", {"files:read"}, {{"files:read", kelvo::Json(patterns)}});
  }

  ScopeEnv env() const { return extension_scope_env(dirs).value(); }

  static void write(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  kelvo::testing::TempDir tmp;
  fs::path root;
  fs::path home;
  HostDirectories dirs;
  extension_permissions::ExtensionPermissionRegistry registry;
};

}  // namespace kelvo::file_access::scope_tests
