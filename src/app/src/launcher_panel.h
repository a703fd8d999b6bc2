#pragma once
// The application as the launcher coordinator's backend: until the launcher
// shell takes over, "show" and "toggle" act on the "main" window and the
// launcher-visible flag.

#include <memory>

#include "kelvo/launcher/launcher_coordinator.h"

namespace kelvo::host {
class MainLoop;
class WindowRegistry;
}  // namespace kelvo::host

namespace kelvo::app_state {
class AppState;
}

namespace kelvo::app {

inline constexpr const char* kLauncherWindow = "main";

class LauncherPanel final : public launcher::LauncherBackend {
 public:
  LauncherPanel(host::MainLoop& loop, host::WindowRegistry& windows, std::shared_ptr<app_state::AppState> state);

  kelvo::Expected<void, std::string> run_on_main_thread(std::function<void()> task) override;
  void perform(launcher::LauncherAction action) override;

 private:
  host::MainLoop& loop_;
  host::WindowRegistry& windows_;
  std::shared_ptr<app_state::AppState> state_;
};

}  // namespace kelvo::app
