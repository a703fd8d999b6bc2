#pragma once
// Where installed applications are found (desktop entries below the XDG
// data folders, Flatpak's and Snap's exports, the user's extra folders) and
// the records the search index keeps of them.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kelvo/search/item.h"

namespace kelvo::applications {

// Everything a scan reads of the environment, so tests build their own.
struct ScanEnvironment {
  std::filesystem::path home;
  std::filesystem::path data_home;                      // $XDG_DATA_HOME
  std::vector<std::filesystem::path> data_dirs;         // $XDG_DATA_DIRS
  std::vector<std::filesystem::path> flatpak_and_snap;  // export folders, used when they exist
  std::vector<std::string> current_desktops;            // $XDG_CURRENT_DESKTOP
  std::vector<std::filesystem::path> program_path;      // $PATH, for TryExec
  std::string locale;                                   // for localised names, e.g. "de_DE.UTF-8"
  std::filesystem::path icon_cache;                     // where extracted icons are kept
  std::vector<std::filesystem::path> icon_base_dirs;
  std::vector<std::filesystem::path> pixmap_dirs;
  std::string icon_theme;  // the user's icon theme; empty: hicolor

  // From environment variables as the process has them; `icon_cache` given.
  static ScanEnvironment from_variables(const std::map<std::string, std::string>& variables,
                                        std::filesystem::path icon_cache);
};

// The default roots in precedence order: $XDG_DATA_HOME/applications, each
// $XDG_DATA_DIRS entry + "/applications", then the export folders that exist.
std::vector<std::filesystem::path> default_app_scan_paths(const ScanEnvironment& env);

class DesktopEntryCache;

// One record per shown desktop-file id (the first in root order wins), in
// the order found. Extra folders come after the defaults. With a cache,
// entries unchanged since its previous scan are not read again.
std::vector<search::Application> list_applications(
    const ScanEnvironment& env, const std::vector<std::filesystem::path>& extra_folders,
    DesktopEntryCache* cache = nullptr);

}  // namespace kelvo::applications
