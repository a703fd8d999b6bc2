#pragma once
// The desktop application in window mode: the shared objects, the framework
// plug-ins, the managed states, the IPC command router and the windows,
// assembled in a fixed order (see application.cpp), and the callbacks that
// live as long as the process: the second-launch handler and the run-event
// handler.
//
// Threads: the thread that calls run() (or, in tests, pumps main_loop())
// is the main thread; synchronous commands and window changes run there,
// asynchronous commands on the async runtime.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/app/app_environment.h"
#include "kelvo/base/expected.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/single_instance.h"

namespace kelvo::host {
class AsyncRuntime;
class DeepLinkPlugin;
class DialogPlugin;
class EventBus;
class FsPlugin;
class GlobalShortcutPlugin;
class LogFile;
class MainLoop;
class ManagedState;
class ShellPlugin;
class StorePlugin;
class TimerService;
class WindowRegistry;
}  // namespace kelvo::host

namespace kelvo::ipc {
class Router;
struct RegisteredCommand;
}  // namespace kelvo::ipc

namespace kelvo::launcher {
class LauncherBackend;
}

namespace kelvo::app {

// Why the application could not be built or started; the process ends with
// `exit_status` after writing `message` to standard error.
struct FatalError {
  std::string message;
  int exit_status = 101;
};

// The framework plug-ins in registration order (those this build has).
struct Plugins {
  std::shared_ptr<platform::NotificationBackend> notification;
  std::shared_ptr<host::StorePlugin> store;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<host::FsPlugin> fs;
  std::shared_ptr<host::LogFile> log;
  std::shared_ptr<host::DialogPlugin> dialog;
  std::shared_ptr<host::ShellPlugin> shell;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<host::DeepLinkPlugin> deep_link;
  std::shared_ptr<host::GlobalShortcutPlugin> global_shortcut;
};

class Application {
 public:
  using BuildResult = std::variant<std::unique_ptr<Application>, host::HandedOver>;

  // Builds everything up to, not including, the windows and the setup hook.
  // Answers HandedOver when another instance runs and took this launch.
  static kelvo::Expected<BuildResult, FatalError> build(AppEnvironment environment);

  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The event loop's "ready": creates the configured windows, runs the setup
  // hook and opens the IPC socket. On the main thread.
  kelvo::Expected<void, FatalError> start();
  // Starts, then runs the event loop on the calling thread until an exit
  // with a code, and answers that code; or the error that stopped start().
  kelvo::Expected<int, FatalError> run();

  // An explicit quit (or relaunch): lets the loop end with `code`.
  void exit(int code);
  // The loop's own exit request (the last window closed): refused.
  void request_exit_without_code();
  std::optional<int> exit_code() const;

  // The invoke handler: every page call and every socket call comes here,
  // from any thread, and is replied to exactly once. The access check comes
  // first, on the calling thread: a refused call reaches neither the router
  // nor a plug-in. Synchronous commands then run on the main thread,
  // asynchronous ones and plug-in calls on the runtime.
  void invoke(host::IpcRequest request, host::IpcReplySink reply);

  // What the single-instance plug-in calls for a later launch.
  void on_second_launch(const host::LaunchRequest& launch);

  // Holds a listener handle as long as the application lives.
  void keep(std::shared_ptr<void> handle);

  // The deep-link scheme of this build's identifier.
  std::string deep_link_scheme() const;
  const AppEnvironment& environment() const;
  const app_config::AppContext& context() const;
  host::MainLoop& main_loop();
  host::AsyncRuntime& runtime();
  host::TimerService& timers();
  host::EventBus& events();
  host::WindowRegistry& windows();
  host::ManagedState& state();
  ipc::Router& router();
  // Every command a call can reach, the plug-in commands included, sorted by name.
  std::vector<ipc::RegisteredCommand> registered_commands() const;
  Plugins& plugins();
  // The application as the launcher coordinator's backend.
  std::shared_ptr<launcher::LauncherBackend> launcher_backend();

  struct Parts;

 private:
  explicit Application(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace kelvo::app
