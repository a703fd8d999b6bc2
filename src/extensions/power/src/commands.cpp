// Commands of keep-awake tokens. Each asks the permission registry first; a
// call without an extension id acts for the host itself.

#include "kelvo/power/power_registry.h"

#include "kelvo/base/json.h"

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/power/commands.h"

namespace kelvo::power {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using power::PowerRegistry;
constexpr std::string_view kInhibitPermission = "power:inhibit";

struct KeepAwakeOptionsArgs {
  std::optional<bool> system;
  std::optional<bool> display;
  std::optional<bool> disk;
  std::string reason;
};
KELVO_FIELDS(KeepAwakeOptionsArgs, system, display, disk, reason);

struct PowerKeepAwakeArgs {
  std::optional<std::string> extension_id;
  KeepAwakeOptionsArgs options;
};
KELVO_FIELDS(PowerKeepAwakeArgs, extension_id, options);

struct PowerReleaseArgs {
  std::optional<std::string> extension_id;
  std::string token;
};
KELVO_FIELDS(PowerReleaseArgs, extension_id, token);

struct PowerListArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(PowerListArgs, extension_id);

ipc::Answer<std::string> power_keep_awake(const PowerKeepAwakeArgs& args,
                                          ExtensionPermissionRegistry& permissions,
                                          PowerRegistry& registry) {
  if (auto allowed = permissions.check(args.extension_id, kInhibitPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  const auto& options = args.options;
  return registry.keep_awake(args.extension_id,
                             {options.system.value_or(true), options.display.value_or(false),
                              options.disk.value_or(false)},
                             options.reason);
}

ipc::Answer<void> power_release(const PowerReleaseArgs& args,
                                ExtensionPermissionRegistry& permissions, PowerRegistry& registry) {
  if (auto allowed = permissions.check(args.extension_id, kInhibitPermission); !allowed)
    return allowed;
  return registry.release(args.extension_id, args.token);
}

ipc::Answer<std::vector<power::ActiveInhibitor>> power_list(
    const PowerListArgs& args, ExtensionPermissionRegistry& permissions, PowerRegistry& registry) {
  if (auto allowed = permissions.check(args.extension_id, kInhibitPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  return registry.list(args.extension_id);
}

}  // namespace

const ipc::CommandSet kPowerCommands = {
    {"power_keep_awake", ipc::Sync, ipc::bind<&power_keep_awake>},
    {"power_list", ipc::Sync, ipc::bind<&power_list>},
    {"power_release", ipc::Sync, ipc::bind<&power_release>},
};

}  // namespace kelvo::power
