// Resolving a command's argument form, on the thread that delivers the call.

#include "kelvo/argument_model/argument_model.h"

#include "kelvo/base/json.h"

#include "kelvo/argument_model/commands.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::argument_model {

namespace {

struct ResolveArgs {
  argument_model::ResolveArgumentModelRequest request;
};
KELVO_FIELDS(ResolveArgs, request);

kelvo::Json resolve_command_arguments(const ResolveArgs& args) {
  return argument_model::resolve(args.request);
}

}  // namespace

const ipc::CommandSet kArgumentModelCommands = {
    {"resolve_command_arguments", ipc::Sync, ipc::bind<&resolve_command_arguments>},
};

}  // namespace kelvo::argument_model
