// The user's general folders for extensions and the host windows.

#include "command_sets.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/platform/system.h"

namespace kelvo::commands {

namespace {

using extension_permissions::ExtensionPermissionRegistry;

struct EnvironmentPaths {
  std::string home;
  std::string app_data;
  std::string local_app_data;
  std::string config;
};

KELVO_FIELDS(EnvironmentPaths, home, app_data, local_app_data, config);
KELVO_FIELDS_TO_JSON(EnvironmentPaths);

// Bytes that are not UTF-8 become U+FFFD.
std::string normalize_os_path(const std::filesystem::path& path) {
  return utf8::lossy(path.native());
}

struct PathsArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(PathsArgs, extension_id);

Expected<EnvironmentPaths, AppError> environment_get_paths(
    const PathsArgs& args, ExtensionPermissionRegistry& permissions) {
  if (auto allowed = permissions.check(args.extension_id, "files:read"); !allowed)
    return Unexpected(std::move(allowed).error());
  struct Wanted {
    platform::UserDir dir;
    const char* name;
    std::string EnvironmentPaths::*field;
  };
  static constexpr Wanted kWanted[] = {
      {platform::UserDir::Home, "home_dir", &EnvironmentPaths::home},
      {platform::UserDir::Data, "data_dir", &EnvironmentPaths::app_data},
      {platform::UserDir::LocalData, "local_data_dir", &EnvironmentPaths::local_app_data},
      {platform::UserDir::Config, "config_dir", &EnvironmentPaths::config},
  };
  EnvironmentPaths paths;
  for (const auto& wanted : kWanted) {
    auto dir = platform::user_dir(wanted.dir);
    if (!dir)
      return Unexpected(
          AppError::other(std::string("Failed to resolve ") + wanted.name + ": " + dir.error()));
    paths.*wanted.field = normalize_os_path(*dir);
  }
  return paths;
}

}  // namespace

const ipc::CommandSet kEnvironmentCommands = {
    {"environment_get_paths", ipc::Sync, ipc::bind<&environment_get_paths>},
};

}  // namespace kelvo::commands
