// Opening one settings pane of the allow-list; the wait for the opener runs
// on the blocking pool.

#include "kelvo/system_settings/system_settings.h"

#include "kelvo/base/log.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/system_settings/commands.h"

namespace kelvo::system_settings {

namespace {

using system_settings::SettingsPanes;

struct PaneArgs {
  std::string bundle_id;
};
KELVO_FIELDS(PaneArgs, bundle_id);

Expected<bool, AppError> open_settings_pane(const PaneArgs& args, SettingsPanes& panes) {
  if (!system_settings::is_allowed_settings_pane(args.bundle_id)) {
    kelvo::log_warn("kelvo::system_settings",
                    "[system-settings] rejected unknown settings pane: " + args.bundle_id);
    return false;
  }
  return panes.open_pane(args.bundle_id);
}

}  // namespace

const ipc::CommandSet kSettingsPaneCommands = {
    {"open_settings_pane", ipc::Blocking, ipc::bind<&open_settings_pane>},
};

}  // namespace kelvo::system_settings
