#include "kelvo/app/app_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <thread>

#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/paste.h"
#include "kelvo/locale/preferred_languages.h"
#include "kelvo/platform/active_window_tracker.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/clipboard_x11.h"
#include "kelvo/platform/display_list.h"
#include "kelvo/platform/input.h"
#include "kelvo/platform/key_input_x11.h"
#include "kelvo/platform/key_store_file.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/power_backend.h"
#include "kelvo/platform/quicklook.h"
#include "kelvo/platform/sleep_signals.h"
#include "kelvo/platform/system_actions_backend.h"
#include "kelvo/platform/system_appearance.h"
#include "kelvo/platform/window_system.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::app {

std::map<std::string, std::string> process_variables() {
  std::map<std::string, std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    if (const auto equals = entry.find('='); equals != std::string_view::npos)
      variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return variables;
}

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
  env.variables = process_variables();
  // Without a directory every key-store call fails, and start-up with it.
  env.key_store = std::make_shared<platform::FileKeyStore>(
      platform::default_key_store_directory().value_or(""));
  const auto bus = env.variables.find("DBUS_SESSION_BUS_ADDRESS");
  const std::string session_address = bus == env.variables.end() ? std::string() : bus->second;
  // The notification server on the session bus; without one, posts fail.
  env.platform.notifications = platform::make_dbus_notification_backend(session_address);
  // X11 when $DISPLAY answers, else the in-memory clipboard (logged).
  env.platform.clipboard = platform::make_system_clipboard();
  env.platform.opener = platform::make_linux_opener();
  // The active window of $DISPLAY names the frontmost program, when it answers.
  const auto display = env.variables.find("DISPLAY");
  const std::string display_name = display == env.variables.end() ? "" : display->second;
  auto tracker = platform::make_x11_active_window_tracker(display_name);
  env.platform.active_window = tracker;
  env.platform.workspace = platform::make_linux_workspace(
      env.clock,
      {.active_window_pid = [tracker]() -> std::optional<pid_t> { return tracker->active_pid(); }});
  // Bundle ids come from the workspace's applications; /proc knows none.
  env.platform.app_presence = platform::make_workspace_app_presence(env.platform.workspace);
  // The display's monitors when it answers, else one fixed display.
  auto window_system = platform::make_x11_window_system(display_name);
  env.platform.displays = window_system->available()
                              ? platform::make_window_system_display_list(window_system)
                              : platform::StaticDisplayList::single();
  // The desktop portal's colour scheme on the session bus; Dark without one.
  env.platform.system_appearance = platform::make_system_appearance(session_address);
  // XTEST when $DISPLAY answers; otherwise the chord is not posted.
  env.platform.input =
      std::make_shared<platform::SynthesisedKeyInput>(platform::make_x11_key_synthesiser());
  env.platform.haptics = std::make_shared<platform::NoHaptics>();
  // logind on the system bus (the machine's unless the environment names one).
  const auto system_bus = env.variables.find("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string system_address =
      system_bus == env.variables.end() ? std::string() : system_bus->second;
  env.platform.power = platform::make_linux_power_backend(system_address, session_address);
  env.platform.system_actions = platform::make_linux_system_actions_backend(system_address);
  env.platform.sleep_signals = platform::make_logind_sleep_signals(system_address);
  env.platform.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  env.languages = std::make_shared<locale::EnvironmentLanguages>();
  env.context_options =
      app_config::ContextOptions::from_environment(app_config::BuildMode::Release);
  return env;
}

void manage_shell_platform(host::ManagedState& registry, const PlatformBackends& platform) {
  if (platform.workspace) registry.manage(platform.workspace);
  if (platform.active_window) registry.manage(platform.active_window);
  if (platform.displays) registry.manage(platform.displays);
  if (platform.system_appearance) registry.manage(platform.system_appearance);
  if (platform.haptics) registry.manage(platform.haptics);
  if (platform.power) registry.manage(platform.power);
  if (platform.system_actions) registry.manage(platform.system_actions);
  if (platform.sleep_signals) registry.manage(platform.sleep_signals);
  if (platform.preview_panel) registry.manage(platform.preview_panel);
  if (platform.input) {
    registry.manage(platform.input);
    registry.manage(
        std::make_shared<launcher::Paste>(platform.input, platform.workspace, platform.sleep));
  }
}

}  // namespace kelvo::app
