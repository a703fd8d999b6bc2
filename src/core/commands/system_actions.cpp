// Commands of the machine's power and session actions, for the launcher's
// built-in commands only (no caller, no permission). Both run on the
// blocking pool: the platform's answer may take a while.

#include "kelvo/system_actions/system_actions.h"

#include "kelvo/base/json.h"

#include "command_sets.h"
#include "kelvo/base/fields.h"
#include "kelvo/ipc/bind.h"
#include "shared_args.h"

namespace kelvo::platform {
// The wire names in the enumerators' order, for the argument decoding.
inline constexpr std::array<std::string_view, 6> kSystemActionWireNames = {
    "sleep", "hibernate", "lockScreen", "logOut", "restart", "shutDown"};
KELVO_ENUM_NAMES(SystemAction, kSystemActionWireNames);
}  // namespace kelvo::platform

namespace kelvo::commands {

namespace {

using system_actions::SystemActionsState;

struct SystemActionArgs {
  platform::SystemAction action = platform::SystemAction::Sleep;
};
KELVO_ARGS(SystemActionArgs, action);

kelvo::Json system_actions_supported(SystemActionsState& state) {
  auto listed = kelvo::Json::array();
  for (auto action : state.supported()) listed.push_back(platform::wire_name(action));
  return listed;
}

Answer<void> system_action_run(const SystemActionArgs& args, SystemActionsState& state) {
  return state.run(args.action);
}

}  // namespace

const ipc::CommandSet kSystemActionCommands = {
    {"system_action_run", ipc::Blocking, ipc::bind<&system_action_run>},
    {"system_actions_supported", ipc::Blocking, ipc::bind<&system_actions_supported>},
};

}  // namespace kelvo::commands
