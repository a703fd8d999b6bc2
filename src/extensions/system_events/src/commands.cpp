// Commands of extensions' subscriptions to sleep, wake, lid and battery
// events. Each asks the permission registry before it looks at its
// arguments.

#include "kelvo/event_bridge/system_event_hub.h"

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/system_events/commands.h"

namespace kelvo::system_events {

namespace {

using event_bridge::SystemEventHub;
using extension_permissions::ExtensionPermissionRegistry;
// Subscribing and unsubscribing ask for the same permission.
constexpr std::string_view kSystemEventsPermission = "systemEvents:read";

ipc::Answer<std::string> system_events_subscribe(const ipc::SubscribeArgs& args,
                                                 ExtensionPermissionRegistry& permissions,
                                                 SystemEventHub& hub) {
  // The id is still optional here, so a call without one reaches the permission registry too, and
  // a refusal there is the error the caller sees.
  if (auto allowed = permissions.check(args.extension_id, kSystemEventsPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  // Guards the dereference below, as a passed permission check does not by itself show that an id
  // was given.
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for subscribe"));
  std::unordered_set<event_bridge::SystemEventKind> kinds;
  // Names that do not parse are dropped and repeats collapse in the set: one known name given
  // twice beside an unknown one leaves a single kind, and the call goes on.
  for (const auto& name : args.event_types)
    if (auto kind = event_bridge::parse_system_event_kind(name)) kinds.insert(*kind);
  // Reached by an empty list as well as by one in which no name parsed.
  if (kinds.empty())
    return Unexpected(AppError::validation("at least one valid event type required"));
  return hub.subscribe(*args.extension_id, std::move(kinds));
}

ipc::Answer<void> system_events_unsubscribe(const ipc::UnsubscribeArgs& args,
                                            ExtensionPermissionRegistry& permissions,
                                            SystemEventHub& hub) {
  if (auto allowed = permissions.check(args.extension_id, kSystemEventsPermission); !allowed)
    return allowed;
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for unsubscribe"));
  // The hub gets the caller's extension id along with the subscription id, and its answer is
  // returned as it is.
  return hub.unsubscribe(*args.extension_id, args.subscription_id);
}

}  // namespace

const ipc::CommandSet kSystemEventCommands = {
    {"system_events_subscribe", ipc::Sync, ipc::bind<&system_events_subscribe>},
    {"system_events_unsubscribe", ipc::Sync, ipc::bind<&system_events_unsubscribe>},
};

}  // namespace kelvo::system_events
