#pragma once
// What the start-up steps need of the application. The application fills it
// in and hands it to bootstrap::init, so this library never depends on the
// application that runs it. The application keeps it for as long as it
// lives: the listeners the steps install refer to it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/host/app_paths.h"

namespace kelvo::host {
struct InstallEnv;
class AsyncRuntime;
class DeepLinkPlugin;
class EventBus;
class GlobalShortcutPlugin;
class MainLoop;
class ManagedState;
class StorePlugin;
class WindowRegistry;
}  // namespace kelvo::host

namespace kelvo::launcher {
class LauncherBackend;
}

namespace kelvo::platform {
class KeyStore;
}  // namespace kelvo::platform

namespace kelvo::bootstrap {

struct StartupHost {
  host::AppPaths paths;
  std::vector<std::string> args;  // the program path first
  std::string deep_link_scheme;
  // The user's home directory, when known.
  std::optional<std::filesystem::path> home;
  // The running executable, for the launch-at-login entry.
  std::filesystem::path executable;

  host::MainLoop& main_loop;
  // The registry every area's install fills, and what those installs read.
  host::ManagedState& state;
  const host::InstallEnv& env;
  host::EventBus& events;
  host::WindowRegistry& windows;
  host::AsyncRuntime& runtime;
  host::DeepLinkPlugin& deep_links;
  host::StorePlugin& stores;
  host::GlobalShortcutPlugin& global_shortcut;
  std::shared_ptr<launcher::LauncherBackend> launcher_backend;
  // The store of the local data key: a file store in the real program.
  std::shared_ptr<platform::KeyStore> key_store;
  // Holds a listener handle for as long as the application lives.
  std::function<void(std::shared_ptr<void>)> keep;
};

}  // namespace kelvo::bootstrap
