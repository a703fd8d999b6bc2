#include "kelvo/app/app_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/locale/preferred_languages.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/key_store_file.h"
#include "kelvo/platform/launcher_window_backend.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/platform/opener.h"

namespace kelvo::app {

kelvo::Expected<AppEnvironment, std::string> AppEnvironment::from_process(
    std::vector<std::string> args) {
  auto paths = host::app_paths_from_environment();
  if (!paths)
    return kelvo::Unexpected(std::string("cannot find the user's directories: HOME is not set"));
  AppEnvironment env;
  env.paths = std::move(*paths);
  env.args = std::move(args);
  std::error_code ec;
  env.cwd = std::filesystem::current_path(ec).string();
  if (const char* home = std::getenv("HOME"); home && *home) env.home = std::filesystem::path(home);
  env.clock = std::make_shared<SystemClock>();
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    if (const auto equals = entry.find('='); equals != std::string_view::npos)
      env.variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  // Without a directory every key-store call fails, and start-up with it.
  env.key_store = std::make_shared<platform::FileKeyStore>(
      platform::default_key_store_directory().value_or(""));
  env.platform.notifications = platform::make_linux_notification_backend();
  // No clipboard or floating-panel facility is reachable here: the in-memory ones stand in.
  env.platform.clipboard = std::make_shared<platform::FakeClipboard>();
  env.platform.app_presence = platform::make_linux_app_presence();
  env.platform.launcher_window = std::make_shared<platform::FakeLauncherWindowBackend>();
  env.platform.opener = platform::make_linux_opener();
  env.languages = std::make_shared<locale::EnvironmentLanguages>();
  env.context_options =
      app_config::ContextOptions::from_environment(app_config::BuildMode::Release);
  return env;
}

}  // namespace kelvo::app
