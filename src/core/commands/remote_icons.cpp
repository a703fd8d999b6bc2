// The command that turns an extension's https icon into a local
// "kelvo-icon" address: the caller's right to the network first, then the
// download and the picture work, on the blocking pool.

#include "kelvo/icons/remote_icons.h"

#include "command_sets.h"
#include "kelvo/extension_permissions/permission_registry.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::commands {

namespace {

struct FetchArgs {
  std::string extension_id;
  std::string url;
};
KELVO_ARGS(FetchArgs, extension_id, url);

kelvo::Expected<std::string, kelvo::AppError> fetch_remote_icon(
    const FetchArgs& args, extension_permissions::ExtensionPermissionRegistry& registry,
    icons::RemoteIconService& service) {
  if (auto allowed = icons::check_remote_icon_caller(registry, args.extension_id); !allowed)
    return kelvo::Unexpected(allowed.error());
  return service.fetch(args.extension_id, args.url);
}

}  // namespace

const ipc::CommandSet kRemoteIconCommands = {
    {"fetch_remote_icon", ipc::Blocking, ipc::bind<&fetch_remote_icon>},
};

}  // namespace kelvo::commands
