/*
 * Gathers the thumbnail settings from the environment and registers a ThumbnailState built from
 * them. The folders for thumbnailer definitions are listed with the user's data folder ahead of
 * the system ones, and the program folders keep the order of PATH. Unset variables fall back to
 * the customary Unix locations.
 */
#include <map>

#include "kelvo/base/ascii.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/icon_theme.h"
#include "kelvo/thumbnail/thumbnail.h"

namespace kelvo::thumbnail {
namespace fs = std::filesystem;
namespace {

std::vector<fs::path> split_paths(const std::string& text) {
  const auto pieces = ascii::split(text, ':');
  return {pieces.begin(), pieces.end()};
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  ThumbnailConfig config;
  config.cache_dir = host::data_or_private_folder(env.paths, "thumbnail_cache");
  const std::string home = env.variable("HOME");
  // With neither XDG_DATA_HOME nor HOME to go by, this is empty and the user's folder is left out;
  // joining it anyway would give a path relative to the working directory.
  const std::string data_home =
      env.variable("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share");
  if (!data_home.empty()) config.thumbnailer_dirs.push_back(fs::path(data_home) / "thumbnailers");
  for (const auto& dir : split_paths(env.variable("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
    config.thumbnailer_dirs.push_back(dir / "thumbnailers");
  config.program_path = split_paths(env.variable("PATH", "/usr/local/bin:/usr/bin:/bin"));
  config.icons = std::make_shared<platform::IconTheme>(platform::IconThemeRoots::from_environment(),
                                                       platform::user_icon_theme_name());
  // The configuration is moved into the state, so it must be complete by this point.
  registry.manage(std::make_shared<ThumbnailState>(std::move(config)));
}

}  // namespace kelvo::thumbnail
