// Commands that hand a path or URL to the desktop for an extension or a host
// window: the caller's permission first, then its argument, then the opener.
// The opener waits for its child a short while, so each runs on the blocking pool.

#include "kelvo/platform/opener.h"

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/file_access/commands.h"
#include "kelvo/file_access/desktop_actions.h"
#include "kelvo/file_access/file_access.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::file_access {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using file_access::FileAccess;

struct RevealArgs {
  std::optional<std::string> extension_id;
  std::string path;
};
KELVO_FIELDS(RevealArgs, extension_id, path);

struct OpenPathArgs {
  std::optional<std::string> extension_id;
  std::string path;
  std::optional<std::string> with;
};
KELVO_FIELDS(OpenPathArgs, extension_id, path, with);

struct OpenUrlArgs {
  std::optional<std::string> extension_id;
  std::string url;
};
KELVO_FIELDS(OpenUrlArgs, extension_id, url);

ipc::Answer<void> opener_reveal_handler(const RevealArgs& args, FileAccess& access,
                                        ExtensionPermissionRegistry& registry,
                                        platform::Opener& opener) {
  return file_access::opener_reveal(
      {registry, opener, args.extension_id, access.directories().home}, args.path);
}

ipc::Answer<void> opener_open_path_handler(const OpenPathArgs& args, FileAccess& access,
                                           ExtensionPermissionRegistry& registry,
                                           platform::Opener& opener) {
  return file_access::opener_open_path(
      {registry, opener, args.extension_id, access.directories().home}, args.path, args.with);
}

ipc::Answer<void> opener_open_url_handler(const OpenUrlArgs& args, FileAccess& access,
                                          ExtensionPermissionRegistry& registry,
                                          platform::Opener& opener) {
  return file_access::opener_open_url(
      {registry, opener, args.extension_id, access.directories().home}, args.url);
}

}  // namespace

const ipc::CommandSet kOpenerCommands = {
    {"opener_open_path", ipc::Blocking, ipc::bind<&opener_open_path_handler>},
    {"opener_open_url", ipc::Blocking, ipc::bind<&opener_open_url_handler>},
    {"opener_reveal", ipc::Blocking, ipc::bind<&opener_reveal_handler>},
};

}  // namespace kelvo::file_access
