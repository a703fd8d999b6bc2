// Commands of extensions' one-shot timers: schedule, cancel and list. Each
// asks the permission registry first, then wants the caller's extension id.

#include "timer_registry.h"

#include "kelvo/base/json.h"

#include "firing_loop.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/timers/commands.h"

namespace kelvo::timers {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using timers::TimerRegistry;

struct TimerScheduleArgs {
  // Optional so that a call without an id can be parsed and refused by the handler with its own
  // message.
  std::optional<std::string> extension_id;
  std::string command_id;
  std::string args_json;
  // Reaches the registry next to a current time in epoch milliseconds.
  std::uint64_t fire_at = 0;
};
KELVO_FIELDS(TimerScheduleArgs, extension_id, command_id, args_json, fire_at);

struct TimerCancelArgs {
  std::optional<std::string> extension_id;
  std::string timer_id;
};
KELVO_FIELDS(TimerCancelArgs, extension_id, timer_id);

struct TimerListArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(TimerListArgs, extension_id);

// Stores a one-shot timer for the calling extension and answers with the registry's string.
// args_json is handed over as text and not parsed here.
ipc::Answer<std::string> timer_schedule(const TimerScheduleArgs& args,
                                        ExtensionPermissionRegistry& permissions,
                                        TimerRegistry& registry, host::TimerService& clock_source) {
  // The time comes from the timer service's clock, the same one the firing loop reads, so
  // scheduling and firing agree on now even when a test moves the clock.
  const std::uint64_t now = timers::epoch_millis(clock_source.clock());
  // Scheduling, cancelling and listing each ask under a permission name of their own.
  if (auto allowed = permissions.check(args.extension_id, "timers:schedule"); !allowed)
    return Unexpected(std::move(allowed).error());
  // The permission check takes an optional id, so its success does not show that there is one to
  // dereference.
  if (!args.extension_id)
    return Unexpected(AppError::validation("timer_schedule requires an extensionId"));
  return registry.schedule(*args.extension_id, args.command_id, args.args_json, args.fire_at, now);
}

ipc::Answer<void> timer_cancel(const TimerCancelArgs& args,
                               ExtensionPermissionRegistry& permissions, TimerRegistry& registry) {
  if (auto allowed = permissions.check(args.extension_id, "timers:cancel"); !allowed)
    return allowed;
  if (!args.extension_id)
    return Unexpected(AppError::validation("timer_cancel requires an extensionId"));
  // The timer id goes to the registry together with the caller's extension id, never alone.
  return registry.cancel(*args.extension_id, args.timer_id);
}

ipc::Answer<std::vector<timers::TimerDescriptor>> timer_list(
    const TimerListArgs& args, ExtensionPermissionRegistry& permissions, TimerRegistry& registry) {
  if (auto allowed = permissions.check(args.extension_id, "timers:list"); !allowed)
    return Unexpected(std::move(allowed).error());
  if (!args.extension_id)
    return Unexpected(AppError::validation("timer_list requires an extensionId"));
  // The list is asked for by the caller's own id; the arguments offer no way to ask for all
  // extensions.
  return registry.list_pending(*args.extension_id);
}

}  // namespace

// Each entry ties the name a caller uses to its handler, and bind supplies the handler's
// parameters.
const ipc::CommandSet kTimerCommands = {
    {"timer_cancel", ipc::Sync, ipc::bind<&timer_cancel>},
    {"timer_list", ipc::Sync, ipc::bind<&timer_list>},
    {"timer_schedule", ipc::Sync, ipc::bind<&timer_schedule>},
};

}  // namespace kelvo::timers
