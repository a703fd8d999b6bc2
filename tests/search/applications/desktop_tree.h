#pragma once
// Trees of desktop entries and icon themes that the tests build, and the
// scan environment that reads only them.

#include <filesystem>
#include <fstream>
#include <string>

#include "kelvo/applications/scan.h"
#include "temp_directory.h"

namespace kelvo::applications::testing {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string entry(const std::string& name, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %U\n" + extra;
}

// user/ is $XDG_DATA_HOME, sys1/ and sys2/ the $XDG_DATA_DIRS entries.
struct DesktopTree {
  kelvo::testing::TempDir dir;
  std::filesystem::path user = dir / "user";
  std::filesystem::path sys1 = dir / "sys1";
  std::filesystem::path sys2 = dir / "sys2";

  ScanEnvironment environment() const {
    ScanEnvironment env;
    env.home = dir / "home";
    env.data_home = user;
    env.data_dirs = {sys1, sys2};
    env.program_path = {"/usr/bin", "/bin"};
    env.icon_cache = dir / "icon_cache";
    env.icon_base_dirs = {user / "icons", sys1 / "icons"};
    env.pixmap_dirs = {dir / "pixmaps"};
    return env;
  }
  // Written beside the tree and renamed in, as package managers install, so a
  // watcher sees one event: a late close-write event of a file written in
  // place would restart its debounce after the test has moved the clock on.
  void add(const std::filesystem::path& data_dir, const std::string& relative,
           const std::string& text) const {
    const std::filesystem::path staged = dir / "staged.desktop";
    write_file(staged, text);
    const std::filesystem::path target = data_dir / "applications" / relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::rename(staged, target);
  }
};

}  // namespace kelvo::applications::testing
