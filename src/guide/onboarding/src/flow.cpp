#include "flags.h"
#include "kelvo/base/json.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/launcher_panel.h"
#include "kelvo/launcher/settings_readers.h"
#include "kelvo/onboarding/onboarding.h"
#include "kelvo/onboarding/onboarding_window.h"

namespace kelvo::onboarding {

namespace {

Expected<std::shared_ptr<host::StorePlugin>, AppError> stores_of(const host::ManagedState& app) {
  auto stores = app.try_get<host::StorePlugin>();
  if (!stores) return Unexpected(AppError::other("store: no settings store"));
  return stores;
}

Expected<std::shared_ptr<OnboardingWindow>, AppError> window_of(const host::ManagedState& app) {
  auto window = app.try_get<OnboardingWindow>();
  if (!window) return Unexpected(AppError::other("create onboarding: no onboarding window"));
  return window;
}

}  // namespace

Expected<void, AppError> complete_onboarding(const host::ManagedState& app) {
  auto stores = stores_of(app);
  if (!stores) return Unexpected(stores.error());
  if (auto written = write_onboarding_completed(**stores, true); !written) return written;
  const bool compact = launcher::read_launch_view(**stores) == launcher::LaunchView::Compact;
  event_bridge::bridge_emit(app, "kelvo:launch-view-changed",
                            kelvo::Json{{"launchView", compact ? "compact" : "default"}});
  const auto theme = launcher::read_active_theme(**stores);
  event_bridge::bridge_emit(app, "kelvo:theme-changed",
                            kelvo::Json{{"themeId", theme ? kelvo::Json(*theme) : nullptr}});
  auto window = window_of(app);
  if (!window) return Unexpected(window.error());
  if (auto closed = (*window)->close(); !closed) return closed;
  auto panel = app.try_get<launcher::LauncherPanel>();
  if (!panel) return Unexpected(AppError::not_found("launcher panel"));
  return panel->show_launcher();
}

Expected<void, AppError> dismiss_onboarding(const host::ManagedState& app) {
  auto stores = stores_of(app);
  if (!stores) return Unexpected(stores.error());
  if (auto written = write_onboarding_completed(**stores, true); !written) return written;
  auto window = window_of(app);
  if (!window) return Unexpected(window.error());
  return (*window)->close();
}

Expected<void, AppError> reset_onboarding(const host::ManagedState& app, OnboardingCursor& cursor) {
  auto stores = stores_of(app);
  if (!stores) return Unexpected(stores.error());
  if (auto written = write_onboarding_completed(**stores, false); !written) return written;
  if (!cursor.with([](OnboardingState& state) { state = OnboardingState{}; }))
    return Unexpected(AppError::lock());
  auto window = window_of(app);
  if (!window) return Unexpected(window.error());
  return (*window)->open();
}

Expected<void, AppError> open_unless_completed(const host::ManagedState& app) {
  auto stores = app.try_get<host::StorePlugin>();
  if (stores && read_onboarding_completed(*stores)) return {};
  auto window = window_of(app);
  if (!window) return Unexpected(window.error());
  return (*window)->open();
}

}  // namespace kelvo::onboarding
