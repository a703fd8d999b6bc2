// The launcher page's commands for its own panel: show and hide, the
// two-phase show, visibility, appearance, UI scale and height with the
// resize protocol's cancel and paint confirmation, the behaviour flags, quit.

#include "command_sets.h"
#include "kelvo/app_state/app_lifecycle.h"
#include "kelvo/app_state/app_state.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/call.h"
#include "kelvo/launcher/appearance.h"
#include "kelvo/launcher/launcher_panel.h"
#include "kelvo/launcher/settings_readers.h"

namespace kelvo::commands {

namespace {

using app_state::AppState;
using launcher::LauncherPanel;

struct ScaleArgs {
  double scale;
};
KELVO_FIELDS(ScaleArgs, scale);

struct HeightArgs {
  double height;
  std::optional<bool> defer_until_next_ca_commit;
  std::optional<bool> after_next_presentation_update;
};
KELVO_FIELDS(HeightArgs, height, defer_until_next_ca_commit, after_next_presentation_update);

struct AppearanceArgs {
  std::string pref;
};
KELVO_FIELDS(AppearanceArgs, pref);

struct KeepExpandedArgs {
  bool keep_expanded;
};
KELVO_FIELDS(KeepExpandedArgs, keep_expanded);

struct FocusLockArgs {
  bool locked;
};
KELVO_FIELDS(FocusLockArgs, locked);

void show(LauncherPanel& panel) { panel.show(); }
void hide(LauncherPanel& panel) { panel.hide(); }
kelvo::Expected<void, AppError> prepare_show(LauncherPanel& panel) { return panel.prepare_show(); }
kelvo::Expected<void, AppError> commit_show(LauncherPanel& panel) { return panel.commit_show(); }
bool is_visible(AppState& state) { return state.launcher_visible; }
void quit_app(app_state::AppLifecycle& app) { app.exit(0); }

void set_ui_scale(const ScaleArgs& args, LauncherPanel& panel) { panel.set_ui_scale(args.scale); }

kelvo::Expected<void, AppError> set_launcher_height(const HeightArgs& args, LauncherPanel& panel) {
  return panel.set_launcher_height(
      args.height, launcher::resize_timing(args.defer_until_next_ca_commit.value_or(false),
                                           args.after_next_presentation_update.value_or(false)));
}

void cancel_launcher_resize(LauncherPanel& panel) { panel.cancel_launcher_resize(); }
void confirm_launcher_paint(LauncherPanel& panel) { panel.confirm_launcher_paint(); }

launcher::ThemePreference stored_preference(launcher::PanelAppearance appearance) {
  switch (appearance) {
    case launcher::PanelAppearance::Light:
      return launcher::ThemePreference::Light;
    case launcher::PanelAppearance::Dark:
      return launcher::ThemePreference::Dark;
    case launcher::PanelAppearance::System:
      return launcher::ThemePreference::System;
  }
  return launcher::ThemePreference::System;
}

// Stores the preference first; the window work always goes to the main loop.
void set_panel_appearance(ipc::Call& call, const AppearanceArgs& args, LauncherPanel& panel) {
  const auto preference = launcher::theme_preference_from(args.pref);
  if (auto theme = call.managed_state().try_get<launcher::ThemeState>()) {
    std::lock_guard lock(theme->mutex);
    theme->theme = stored_preference(preference);
  }
  panel.apply_appearance_later(preference);
}

void set_launcher_keep_expanded(const KeepExpandedArgs& args, AppState& state) {
  state.keep_expanded = args.keep_expanded;
}

void set_focus_lock(const FocusLockArgs& args, AppState& state) { state.focus_lock = args.locked; }

}  // namespace

const ipc::CommandSet kAppCommands = {
    {"show", ipc::Sync, ipc::bind<&show>},
    {"prepare_show", ipc::Sync, ipc::bind<&prepare_show>},
    {"commit_show", ipc::Sync, ipc::bind<&commit_show>},
    {"hide", ipc::Sync, ipc::bind<&hide>},
    {"is_visible", ipc::Sync, ipc::bind<&is_visible>},
    {"quit_app", ipc::Sync, ipc::bind<&quit_app>},
    {"set_panel_appearance", ipc::Sync, ipc::bind<&set_panel_appearance>},
    {"cancel_launcher_resize", ipc::Sync, ipc::bind<&cancel_launcher_resize>},
    {"confirm_launcher_paint", ipc::Sync, ipc::bind<&confirm_launcher_paint>},
    {"set_ui_scale", ipc::Sync, ipc::bind<&set_ui_scale>},
    {"set_launcher_height", ipc::Sync, ipc::bind<&set_launcher_height>},
    {"set_launcher_keep_expanded", ipc::Sync, ipc::bind<&set_launcher_keep_expanded>},
    {"set_focus_lock", ipc::Sync, ipc::bind<&set_focus_lock>},
};

}  // namespace kelvo::commands
