// Commands of headless extensions: start one's Node.js script, stop it.

#include "kelvo/headless/commands.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/headless/headless.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::headless {

namespace {

using extension_lifecycle::ExtensionRegistryState;
using headless::HeadlessRegistry;

struct HeadlessSpawnArgs {
  std::string id;
  std::string path;
};
KELVO_FIELDS(HeadlessSpawnArgs, id, path);

struct HeadlessKillArgs {
  std::string id;
};
KELVO_FIELDS(HeadlessKillArgs, id);

// Hands both fields on unchanged; the checks on the extension and its script happen in
// headless::spawn. True means the child was started and is being watched, not that the script has
// finished.
Expected<bool, AppError> spawn_headless_extension(const HeadlessSpawnArgs& args,
                                                  const ExtensionRegistryState& extensions,
                                                  HeadlessRegistry& registry) {
  return headless::spawn(extensions, registry, args.id, args.path);
}

// Needs no extension records, so a child can still be stopped after its extension was disabled or
// removed. The result is false, not an error, when no child was registered.
Expected<bool, AppError> kill_extension(const HeadlessKillArgs& args, HeadlessRegistry& registry) {
  return headless::kill(registry, args.id);
}

}  // namespace

const ipc::CommandSet kExtensionHeadlessCommands = {
    {"spawn_headless_extension", ipc::Sync, ipc::bind<&spawn_headless_extension>},
    {"kill_extension", ipc::Sync, ipc::bind<&kill_extension>},
};

}  // namespace kelvo::headless
