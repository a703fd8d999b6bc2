// Listing and running the user's shortcuts for extensions. Each asks the
// permission registry first (a call without an extension id acts for the
// host itself); the run request is checked next, and only then is the tool
// reached. Both wait on a child, so they run on the blocking pool.

#include "kelvo/apple_shortcuts/apple_shortcuts.h"

#include "kelvo/base/json.h"

#include "kelvo/apple_shortcuts/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::apple_shortcuts {

namespace {

using apple_shortcuts::AppleShortcutsState;
using extension_permissions::ExtensionPermissionRegistry;

struct ShortcutsListArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(ShortcutsListArgs, extension_id);

struct ShortcutsRunArgs {
  std::optional<std::string> extension_id;
  std::string id_or_name;
  std::optional<std::string> input;
};
KELVO_FIELDS(ShortcutsRunArgs, extension_id, id_or_name, input);

ipc::Answer<kelvo::Json> shortcuts_list(const ShortcutsListArgs& args,
                                        ExtensionPermissionRegistry& permissions,
                                        AppleShortcutsState& state) {
  if (auto allowed = permissions.check(args.extension_id, "shortcuts:read"); !allowed)
    return Unexpected(std::move(allowed).error());
  auto listed = platform::shortcuts::list_shortcuts(*state.reactor, state.tool);
  if (!listed) return Unexpected(listed.error().to_app_error());
  kelvo::Json reply = kelvo::Json::array();
  for (const auto& shortcut : *listed)
    reply.push_back(kelvo::Json{{"id", shortcut.id}, {"name", shortcut.name}});
  return reply;
}

ipc::Answer<std::string> shortcuts_run(const ShortcutsRunArgs& args,
                                       ExtensionPermissionRegistry& permissions,
                                       AppleShortcutsState& state) {
  if (auto allowed = permissions.check(args.extension_id, "shortcuts:run"); !allowed)
    return Unexpected(std::move(allowed).error());
  auto output =
      platform::shortcuts::run_shortcut(*state.reactor, state.tool, {args.id_or_name, args.input});
  if (!output) return Unexpected(output.error().to_app_error());
  return std::move(*output);
}

}  // namespace

const ipc::CommandSet kAppleShortcutsCommands = {
    {"shortcuts_list", ipc::Blocking, ipc::bind<&shortcuts_list>},
    {"shortcuts_run", ipc::Blocking, ipc::bind<&shortcuts_run>},
};

}  // namespace kelvo::apple_shortcuts
