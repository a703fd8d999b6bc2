// Commands of the machine's power and session actions, for the launcher's
// built-in commands only (no caller, no permission). Both run on the
// blocking pool: the platform's answer may take a while.

#include "kelvo/system_actions/system_actions.h"

#include "kelvo/base/json.h"

#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/system_actions/commands.h"

namespace kelvo::system_actions {

namespace {

using system_actions::SystemActionsState;

struct SystemActionArgs {
  std::string action;
};
KELVO_FIELDS(SystemActionArgs, action);

kelvo::Json system_actions_supported(SystemActionsState& state) {
  auto listed = kelvo::Json::array();
  for (auto action : state.supported()) listed.push_back(platform::wire_name(action));
  return listed;
}

// Only the six wire names, exactly; nothing runs for another text.
ipc::Answer<void> system_action_run(const SystemActionArgs& args, SystemActionsState& state) {
  auto action = platform::system_action_from_wire(args.action);
  if (!action)
    return Unexpected(AppError::validation(
        "unknown system action \"" + args.action +
        "\", expected one of sleep, hibernate, lockScreen, logOut, restart, shutDown"));
  return state.run(*action);
}

}  // namespace

const ipc::CommandSet kSystemActionCommands = {
    {"system_action_run", ipc::Blocking, ipc::bind<&system_action_run>},
    {"system_actions_supported", ipc::Blocking, ipc::bind<&system_actions_supported>},
};

}  // namespace kelvo::system_actions
