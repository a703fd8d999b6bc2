// Commands of headless extensions: start one's Node.js script, stop it.

#include "command_sets.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/headless/headless.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::commands {

namespace {

using extension_lifecycle::ExtensionRegistryState;
using headless::HeadlessRegistry;

// The id names the extension and the path its script; both are handed to headless::spawn
// unchanged.
struct SpawnArgs {
  std::string id;
  std::string path;
};
KELVO_ARGS(SpawnArgs, id, path);

struct KillArgs {
  std::string id;
};
KELVO_ARGS(KillArgs, id);

// The extension registry is only read, while the headless registry is changed. Any check of id and
// path against the installed extensions is left to headless::spawn, whose answer or error is
// returned as it is.
Expected<bool, AppError> spawn_headless_extension(const SpawnArgs& args,
                                                  const ExtensionRegistryState& extensions,
                                                  HeadlessRegistry& registry) {
  return headless::spawn(extensions, registry, args.id, args.path);
}

// Needs only the id, as the process is looked up in the headless registry that spawn was given.
Expected<bool, AppError> kill_extension(const KillArgs& args, HeadlessRegistry& registry) {
  return headless::kill(registry, args.id);
}

}  // namespace

const ipc::CommandSet kExtensionHeadlessCommands = {
    {"spawn_headless_extension", ipc::Sync, ipc::bind<&spawn_headless_extension>},
    {"kill_extension", ipc::Sync, ipc::bind<&kill_extension>},
};

}  // namespace kelvo::commands
