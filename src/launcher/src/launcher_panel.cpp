#include "kelvo/launcher/launcher_panel.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/log.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/launcher_window.h"
#include "kelvo/launcher/panel_window.h"
#include "kelvo/launcher/pop_to_root.h"
#include "kelvo/launcher_placement/launcher_placement.h"
#include "kelvo/launcher_placement/placement_service.h"

namespace kelvo::launcher {
namespace {

constexpr std::string_view kLogSource = "kelvo::launcher";

}  // namespace

double snap_ui_scale(double scale) {
  if (!std::isfinite(scale)) return 1.0;
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  double snapped = 1.0;
  if (std::abs(scale - 1.1) + kEpsilon < std::abs(scale - snapped)) snapped = 1.1;
  if (std::abs(scale - 1.2) + kEpsilon < std::abs(scale - snapped)) snapped = 1.2;
  return snapped;
}

LauncherPanel::LauncherPanel(host::MainLoop& loop, host::WindowRegistry& windows,
                             platform::LauncherWindowBackend& panels,
                             const host::ManagedState& registry, std::function<bool()> compact_view)
    : loop_(loop),
      windows_(windows),
      panels_(panels),
      registry_(registry),
      compact_view_(std::move(compact_view)) {}

kelvo::Expected<void, std::string> LauncherPanel::run_on_main_thread(std::function<void()> task) {
  loop_.post(std::move(task));
  return {};
}

void LauncherPanel::perform(LauncherAction action) {
  if (action == LauncherAction::Show)
    show_spotlight_launcher();
  else
    toggle_launcher();
}

std::shared_ptr<host::Window> LauncherPanel::launcher_window() const {
  return windows_.get(kLauncherWindow);
}

void LauncherPanel::on_main_thread(std::function<void()> work) {
  if (!loop_.is_main_thread()) {
    loop_.post(std::move(work));
    return;
  }
  try {
    work();
  } catch (const std::exception& e) {
    log_warn(kLogSource, std::string("[launcher] window work failed: ") + e.what());
  }
}

void LauncherPanel::place() const {
  auto store = registry_.try_get<launcher_placement::PlacementStore>();
  auto service = registry_.try_get<launcher_placement::PlacementService>();
  if (!store || !service) return;
  if (auto placed = service->apply_placement(store->load()); !placed)
    log_warn(kLogSource, "[launcher] failed to place the launcher: " + placed.error().message());
}

void LauncherPanel::wake_reveal_nudge() const {
  if (reveal_nudge_) reveal_nudge_();
}

void LauncherPanel::set_reveal_nudge(std::function<void()> nudge) {
  reveal_nudge_ = std::move(nudge);
}

void LauncherPanel::toggle_launcher() {
  auto state = registry_.try_get<app_state::AppState>();
  auto window = launcher_window();
  if (!state || !window) {
    log_warn(kLogSource, "[launcher] no launcher window to toggle");
    return;
  }
  if (!window->is_visible()) {
    show_spotlight_launcher();
    return;
  }
  park_launcher_panel(panels_, *window);
  state->launcher_visible = false;
  state->mark_interaction();
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_hidden();
}

void LauncherPanel::show_spotlight_launcher() {
  auto state = registry_.try_get<app_state::AppState>();
  auto window = launcher_window();
  if (!state || !window) {
    log_warn(kLogSource, "[launcher] no launcher window to show");
    return;
  }
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_native_summon();
  place();
  reveal_launcher_panel(*window);
  state->launcher_visible = true;
  state->mark_interaction();
}

void LauncherPanel::show() {
  auto state = registry_.try_get<app_state::AppState>();
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_revealed();
  if (state) {
    state->launcher_visible = true;
    state->mark_interaction();
  }
  on_main_thread([this] {
    if (auto window = launcher_window(); window && window->panel().is_panel)
      reveal_launcher_panel(*window);
  });
  wake_reveal_nudge();
}

void LauncherPanel::hide() {
  if (auto state = registry_.try_get<app_state::AppState>()) {
    state->launcher_visible = false;
    state->mark_interaction();
  }
  on_main_thread([this] {
    if (auto window = launcher_window(); window && window->panel().is_panel)
      park_launcher_panel(panels_, *window);
  });
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_hidden();
}

void LauncherPanel::set_ui_scale(double scale) {
  const double snapped = snap_ui_scale(scale);
  if (auto state = registry_.try_get<app_state::AppState>()) state->ui_scale = snapped;
  auto window = launcher_window();
  if (!window) {
    log_warn(kLogSource, "[launcher] cannot apply UI scale: launcher window not found");
    return;
  }
  const double base = compact_view_() ? kCompactLauncherHeight : kLauncherMaxHeight;
  window->set_size(
      {static_cast<std::uint32_t>(std::lround(kLauncherWidth * snapped)), window->size().height});
  set_launcher_window_height(panels_, *window, base * snapped);
  place();
}

kelvo::Expected<void, AppError> LauncherPanel::set_launcher_height(double height) {
  std::ostringstream text;
  text << height;
  if (!std::isfinite(height))
    return kelvo::Unexpected(
        AppError::validation("launcher height must be finite, got " + text.str()));
  if (height < 50 || height > 2000)
    return kelvo::Unexpected(
        AppError::validation("launcher height must be between 50 and 2000, got " + text.str()));
  auto state = registry_.try_get<app_state::AppState>();
  const double scaled = height * (state ? state->ui_scale.load() : 1.0);
  auto window = launcher_window();
  if (!window) return kelvo::Unexpected(AppError::not_found("launcher window"));
  set_launcher_window_height(panels_, *window, scaled);
  return {};
}

kelvo::Expected<void, AppError> LauncherPanel::prepare_show() {
  if (auto pop_to_root = registry_.try_get<PopToRoot>()) pop_to_root->on_launcher_revealed();
  auto window = launcher_window();
  if (!window) return kelvo::Unexpected(AppError::not_found("launcher window"));
  if (!window->panel().is_panel) return kelvo::Unexpected(AppError::not_found("launcher panel"));
  // On screen and key, but transparent while the page lays out and paints.
  auto attributes = window->panel();
  attributes.alpha = 0.0;
  attributes.ignores_mouse = false;
  window->set_panel(attributes);
  window->show();
  window->set_focus(true);
  return {};
}

kelvo::Expected<void, AppError> LauncherPanel::commit_show() {
  auto window = launcher_window();
  if (!window) return kelvo::Unexpected(AppError::not_found("launcher window"));
  auto store = registry_.try_get<launcher_placement::PlacementStore>();
  auto service = registry_.try_get<launcher_placement::PlacementService>();
  if (store && service) {
    if (auto placed = service->apply_placement(store->load()); !placed)
      return kelvo::Unexpected(std::move(placed).error());
  }
  auto attributes = window->panel();
  attributes.alpha = 1.0;
  window->set_panel(attributes);
  window->set_focus(true);
  if (auto state = registry_.try_get<app_state::AppState>()) {
    state->launcher_visible = true;
    state->mark_interaction();
  }
  wake_reveal_nudge();
  return {};
}

}  // namespace kelvo::launcher
