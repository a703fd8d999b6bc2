// The launcher page's commands for its own panel: show and hide, the
// two-phase show, visibility, UI scale and height, the behaviour flags, quit.

#include "command_sets.h"
#include "kelvo/app_state/app_lifecycle.h"
#include "kelvo/app_state/app_state.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/launcher/launcher_panel.h"

namespace kelvo::commands {

namespace {

using app_state::AppState;
using launcher::LauncherPanel;

struct ScaleArgs {
  double scale;
};
KELVO_ARGS(ScaleArgs, scale);

// The two timing flags wait for the resize protocol; until then a height
// is shown at once.
struct HeightArgs {
  double height;
  std::optional<bool> defer_until_next_ca_commit;
  std::optional<bool> after_next_presentation_update;
};
KELVO_ARGS(HeightArgs, height, defer_until_next_ca_commit, after_next_presentation_update);

struct KeepExpandedArgs {
  bool keep_expanded;
};
KELVO_ARGS(KeepExpandedArgs, keep_expanded);

struct FocusLockArgs {
  bool locked;
};
KELVO_ARGS(FocusLockArgs, locked);

void show(LauncherPanel& panel) { panel.show(); }
void hide(LauncherPanel& panel) { panel.hide(); }
// First half of the two-phase show. A failure in the panel becomes the command's error.
kelvo::Expected<void, AppError> prepare_show(LauncherPanel& panel) { return panel.prepare_show(); }
// Second half, sent by the page as a command of its own. The order of the two is not checked here
// but left to the page and the panel.
kelvo::Expected<void, AppError> commit_show(LauncherPanel& panel) { return panel.commit_show(); }
// Answers from the flag in AppState without asking the panel, so it is as current as the code that
// keeps that flag.
bool is_visible(AppState& state) { return state.launcher_visible; }
// Exit code 0 reports a normal end to whatever started the process.
void quit_app(app_state::AppLifecycle& app) { app.exit(0); }

void set_ui_scale(const ScaleArgs& args, LauncherPanel& panel) { panel.set_ui_scale(args.scale); }

kelvo::Expected<void, AppError> set_launcher_height(const HeightArgs& args, LauncherPanel& panel) {
  // Only the height is passed on; the two timing flags are accepted and have no effect.
  return panel.set_launcher_height(args.height);
}

// Only stores the flag; the panel is not touched here, so the change shows when other code next
// reads the state.
void set_launcher_keep_expanded(const KeepExpandedArgs& args, AppState& state) {
  state.keep_expanded = args.keep_expanded;
}

void set_focus_lock(const FocusLockArgs& args, AppState& state) { state.focus_lock = args.locked; }

}  // namespace

// The name is what the page calls, the function what answers it. All are Sync and finish within
// the call, which is why their arguments can be taken by reference, unlike those of a coroutine.
const ipc::CommandSet kAppCommands = {
    {"show", ipc::Sync, ipc::bind<&show>},
    {"prepare_show", ipc::Sync, ipc::bind<&prepare_show>},
    {"commit_show", ipc::Sync, ipc::bind<&commit_show>},
    {"hide", ipc::Sync, ipc::bind<&hide>},
    {"is_visible", ipc::Sync, ipc::bind<&is_visible>},
    {"quit_app", ipc::Sync, ipc::bind<&quit_app>},
    {"set_ui_scale", ipc::Sync, ipc::bind<&set_ui_scale>},
    {"set_launcher_height", ipc::Sync, ipc::bind<&set_launcher_height>},
    {"set_launcher_keep_expanded", ipc::Sync, ipc::bind<&set_launcher_keep_expanded>},
    {"set_focus_lock", ipc::Sync, ipc::bind<&set_focus_lock>},
};

}  // namespace kelvo::commands
