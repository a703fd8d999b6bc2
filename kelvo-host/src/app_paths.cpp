/*
 * Works out an application's directories, either from environment variables or below one given
 * root. Lookups go through an EnvLookup, so a caller can replace the process environment with its
 * own. Both entry points only compose paths; nothing is created on disk here.
 */
#include "kelvo/host/app_paths_lookup.h"

#include <unistd.h>

#include <cstdlib>

namespace kelvo::host {
namespace {

std::optional<std::string> from_process_env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so an empty HOME or TMPDIR also takes the fallback
  // route.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An XDG base directory: the variable when it holds an absolute path (the
// base-directory rules ignore relative ones), else HOME + fallback.
std::optional<std::filesystem::path> base_dir(const EnvLookup& env, const char* variable,
                                              const char* home_fallback) {
  if (auto value = env(variable); value && std::filesystem::path(*value).is_absolute())
    return *value;
  auto home = env("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / home_fallback;
}

}  // namespace

std::optional<AppPaths> app_paths_from_environment(std::string_view identifier, EnvLookup env) {
  if (!env) env = from_process_env;
  auto data_home = base_dir(env, "XDG_DATA_HOME", ".local/share");
  auto config_home = base_dir(env, "XDG_CONFIG_HOME", ".config");
  auto cache_home = base_dir(env, "XDG_CACHE_HOME", ".cache");
  // Without HOME this still succeeds if all three variables hold absolute paths; one gap is enough
  // to fail, so a result is never half filled.
  if (!data_home || !config_home || !cache_home) return std::nullopt;
  const std::string id(identifier);
  AppPaths paths;
  paths.data_dir = *data_home / id;
  paths.log_dir = paths.data_dir / "logs";
  paths.config_dir = *config_home / id;
  paths.cache_dir = *cache_home / id;
  paths.autostart_dir = *config_home / "autostart";
  if (auto runtime = env("XDG_RUNTIME_DIR");
      runtime && std::filesystem::path(*runtime).is_absolute()) {
    paths.runtime_dir = std::filesystem::path(*runtime) / id;
  } else {
    // The system's temporary directory is shared between users, so the effective user id keeps
    // their directories apart: identifier "demo" and user 1000 give /tmp/demo-1000 when TMPDIR is
    // unset.
    auto tmp = env("TMPDIR").value_or("/tmp");
    paths.runtime_dir = std::filesystem::path(tmp) / (id + "-" + std::to_string(::geteuid()));
  }
  return paths;
}

AppPaths app_paths_under(const std::filesystem::path& root, std::string_view identifier) {
  const std::string id(identifier);
  AppPaths paths;
  paths.data_dir = root / "data" / id;
  paths.log_dir = paths.data_dir / "logs";
  paths.config_dir = root / "config" / id;
  paths.cache_dir = root / "cache" / id;
  paths.autostart_dir = root / "config" / "autostart";
  paths.runtime_dir = root / "runtime" / id;
  return paths;
}

}  // namespace kelvo::host
