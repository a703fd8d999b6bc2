#pragma once
// Where the application keeps its files, from the XDG base directories.
//   data dir      $XDG_DATA_HOME/org.kelvo         (default ~/.local/share)
//   log dir       <data dir>/logs                  (beside the data, so one
//                                                   variable moves both)
//   config dir    $XDG_CONFIG_HOME/org.kelvo       (default ~/.config)
//   cache dir     $XDG_CACHE_HOME/org.kelvo        (default ~/.cache)
//   autostart dir $XDG_CONFIG_HOME/autostart
//   runtime dir   $XDG_RUNTIME_DIR/org.kelvo, or, when that is unset,
//                 <tmp>/org.kelvo-<uid>
// The users of each directory create it (`data_or_private_folder` does so
// for its own). Found by kelvo/host/app_paths_lookup.h.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace kelvo::host {

inline constexpr std::string_view kAppIdentifier = "org.kelvo";

struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
  std::filesystem::path config_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path autostart_dir;
  std::filesystem::path runtime_dir;
};

// The folder `name` of the data folder; without a data folder, a private one
// (mode 0700) of the runtime directory, never a fixed name in the shared /tmp.
inline std::filesystem::path data_or_private_folder(const AppPaths& paths, std::string_view name) {
  if (!paths.data_dir.empty()) return paths.data_dir / name;
  const std::filesystem::path private_dir = paths.runtime_dir / name;
  std::error_code error;
  std::filesystem::create_directories(private_dir, error);
  ::chmod(private_dir.c_str(), 0700);
  return private_dir;
}

}  // namespace kelvo::host
