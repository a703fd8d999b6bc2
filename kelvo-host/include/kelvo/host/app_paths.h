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
// Nothing is created here; the users of each directory create it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

  using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
  // From the process environment, or from `env` when given (tests).
  // Fails when neither HOME nor the XDG variable of a directory is set.
  static std::optional<AppPaths> from_environment(std::string_view identifier = kAppIdentifier,
                                                  EnvLookup env = {});
  // Every directory under one root (tests): root/data/<id>, root/config/<id>, root/cache/<id>,
  // root/config/autostart, root/runtime/<id>.
  static AppPaths under(const std::filesystem::path& root, std::string_view identifier = kAppIdentifier);
};

}  // namespace kelvo::host
