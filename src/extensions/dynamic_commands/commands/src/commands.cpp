// The commands extensions register at run time: replacing a worker's or a
// built-in feature's list, and a command's metadata by its object id.

#include "kelvo/dynamic_commands/commands.h"
#include "kelvo/dynamic_commands/registry.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::dynamic_commands {

namespace {

namespace lifecycle = extension_lifecycle;

struct ReplaceArgs {
  std::string extension_id;
  std::vector<dynamic_commands::RegisteredCommand> regs;
};
KELVO_FIELDS(ReplaceArgs, extension_id, regs);

struct MetaArgs {
  std::string object_id;
};
KELVO_FIELDS(MetaArgs, object_id);

Expected<void, AppError> replace_dynamic_commands(ipc::Call& call, const ReplaceArgs& args) {
  return lifecycle::replace_dynamic_commands(call.managed_state(), args.extension_id, args.regs);
}

Expected<void, AppError> replace_dynamic_commands_builtin(ipc::Call& call,
                                                          const ReplaceArgs& args) {
  return lifecycle::replace_dynamic_commands_builtin(call.managed_state(), args.extension_id,
                                                     args.regs);
}

Expected<kelvo::Json, AppError> get_dynamic_command_meta(ipc::Call& call, const MetaArgs& args) {
  return lifecycle::get_dynamic_command_meta(call.managed_state(), args.object_id);
}

}  // namespace

const ipc::CommandSet kDynamicCommandCommands = {
    {"replace_dynamic_commands", ipc::Async, ipc::bind<&replace_dynamic_commands>},
    {"replace_dynamic_commands_builtin", ipc::Async, ipc::bind<&replace_dynamic_commands_builtin>},
    {"get_dynamic_command_meta", ipc::Async, ipc::bind<&get_dynamic_command_meta>},
};

}  // namespace kelvo::dynamic_commands
