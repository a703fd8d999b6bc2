#pragma once
// What an application build takes from outside: its directories, command
// line, clock and timers, and the platform backends. `kelvo` uses the real
// ones; the test application passes fakes, a manual clock and temp dirs, and
// otherwise builds exactly the same application.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/app_config/app_context.h"
#include "kelvo/base/clock.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"

namespace kelvo::host {
class ManagedState;
class TaskExecutor;
class TimerService;
}  // namespace kelvo::host

namespace kelvo::platform {
class ActiveWindowTracker;
class AppPresenceQuery;
class Clipboard;
class DisplayList;
class Haptics;
class KeyInput;
class KeyStore;
class NotificationBackend;
class Opener;
class PowerBackend;
class PreviewPanel;
class SleepSignals;
class SystemActionsBackend;
class SystemAppearanceSource;
class Workspace;
}  // namespace kelvo::platform

namespace kelvo::locale {
class PreferredLanguages;
}

namespace kelvo::app {

struct PlatformBackends {
  std::shared_ptr<platform::NotificationBackend> notifications;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::AppPresenceQuery> app_presence;
  // Unset: the desktop's own (xdg-open).
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::Workspace> workspace;
  // Unset: frontmost changes are seen at the application watcher's next look.
  std::shared_ptr<platform::ActiveWindowTracker> active_window;
  std::shared_ptr<platform::DisplayList> displays;
  std::shared_ptr<platform::SystemAppearanceSource> system_appearance;
  std::shared_ptr<platform::KeyInput> input;
  std::shared_ptr<platform::Haptics> haptics;
  // Unset: the desktop's previewer on the session bus, or none without a bus.
  std::shared_ptr<platform::PreviewPanel> preview_panel;
  // Keep-awake inhibitors and the machine's power and session actions.
  std::shared_ptr<platform::PowerBackend> power;
  std::shared_ptr<platform::SystemActionsBackend> system_actions;
  // The machine's sleep and wake, for the system events.
  std::shared_ptr<platform::SleepSignals> sleep_signals;
  // The paste's wait: a real sleep in the program; tests record it.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Registers the shell's backends above (each that is set) and the paste
// over them, for the start-up steps and the commands to find.
void manage_shell_platform(host::ManagedState& registry, const PlatformBackends& platform);

struct AppEnvironment {
  host::AppPaths paths;
  std::vector<std::string> args;  // the program path first
  std::string cwd;
  std::optional<std::filesystem::path> home;
  std::shared_ptr<const Clock> clock;
  // The timer service, given the executor its callbacks run on.
  std::function<std::unique_ptr<host::TimerService>(host::TaskExecutor&)> make_timers;
  PlatformBackends platform;
  // Holds the local data key: the 0600 file store in the real program.
  std::shared_ptr<platform::KeyStore> key_store;
  // The process environment: areas read their settings from it (the
  // calculator's rates services, the updater's endpoint), so a test sets
  // them for one application.
  std::map<std::string, std::string> variables;
  // The async runtime's pool sizes.
  host::AsyncRuntimeOptions runtime;
  std::shared_ptr<locale::PreferredLanguages> languages;
  app_config::ContextOptions context_options;
  // The single-instance hand-over and the IPC socket, both in the runtime dir.
  bool single_instance = true;
  bool ipc_socket = true;
  // Whether records of the process-wide log go to this application's log file.
  bool install_log_sink = true;
  // The read-only files installed with the program; unset: <prefix>/share beside the executable.
  std::optional<std::filesystem::path> resource_dir;

  // The real backends, the process environment, the system clock.
  // Fails when the user's directories cannot be found.
  static kelvo::Expected<AppEnvironment, std::string> from_process(std::vector<std::string> args);
};

// The process environment, name to value.
std::map<std::string, std::string> process_variables();

}  // namespace kelvo::app
