#include "launcher_panel.h"

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/log.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/window_registry.h"

namespace kelvo::app {

LauncherPanel::LauncherPanel(host::MainLoop& loop, host::WindowRegistry& windows,
                             std::shared_ptr<app_state::AppState> state)
    : loop_(loop), windows_(windows), state_(std::move(state)) {}

kelvo::Expected<void, std::string> LauncherPanel::run_on_main_thread(std::function<void()> task) {
  loop_.post(std::move(task));
  return {};
}

void LauncherPanel::perform(launcher::LauncherAction action) {
  auto window = windows_.get(kLauncherWindow);
  if (!window) {
    kelvo::log_warn("kelvo::launcher", "[launcher] no launcher window to " + std::string(launcher::to_string(action)));
    return;
  }
  bool show = action == launcher::LauncherAction::show || !window->is_visible();
  if (show) {
    // Start-up leaves the panel parked: transparent and ignoring the mouse.
    auto panel = window->panel();
    panel.alpha = 1.0;
    panel.ignores_mouse = false;
    window->set_panel(panel);
    window->show();
    window->set_focus(true);
  } else {
    window->hide();
    window->set_focus(false);
  }
  state_->launcher_visible = show;
  state_->mark_interaction();
}

}  // namespace kelvo::app
