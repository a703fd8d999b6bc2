#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "kelvo/browser/browser.h"
#include "kelvo/browser_readers/snapshot_cache.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/user_home.h"

namespace kelvo::browser {

namespace {

std::filesystem::path account_home() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir)
    return "/";
  return found->pw_dir;
}

BrowserHome find_home(const host::ManagedState& registry, const host::InstallEnv& env) {
  BrowserHome home;
  if (const auto known = registry.try_get<host::UserHome>(); known && known->path) {
    home.home = *known->path;
  } else if (const auto variable = env.variable("HOME"); !variable.empty()) {
    home.home = variable;
  } else {
    home.home = account_home();
  }
  const std::filesystem::path config = env.variable("XDG_CONFIG_HOME");
  home.config_home = config.is_absolute() ? config : home.home / ".config";
  return home;
}

}  // namespace

BrowserFiles::BrowserFiles(BrowserHome home,
                           std::unique_ptr<browser_readers::SnapshotCache> snapshots)
    : home_(std::move(home)), snapshots_(std::move(snapshots)) {}

BrowserFiles::~BrowserFiles() = default;

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  const auto& cache = env.paths.cache_dir.empty() ? env.paths.runtime_dir : env.paths.cache_dir;
  registry.manage(std::make_shared<BrowserFiles>(
      find_home(registry, env),
      std::make_unique<browser_readers::SnapshotCache>(cache / "browser-snapshots", env.clock)));
}

}  // namespace kelvo::browser
