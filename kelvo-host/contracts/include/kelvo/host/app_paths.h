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
// Nothing is created here; the users of each directory create it. Found by
// kelvo/host/app_paths_lookup.h.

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

}  // namespace kelvo::host
