// Commands of application events: whether an application runs, and
// extensions' subscriptions to launches, terminations and frontmost changes.
// Each asks the permission registry before it looks at its arguments.

#include "kelvo/app_events/app_events.h"

#include "kelvo/app_events/commands.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/app_presence.h"

namespace kelvo::app_events {

namespace {

using app_events::AppEventHub;
using extension_permissions::ExtensionPermissionRegistry;
using platform::AppPresenceQuery;

struct IsRunningArgs {
  std::optional<std::string> extension_id;
  std::string bundle_id;
};
KELVO_FIELDS(IsRunningArgs, extension_id, bundle_id);

Expected<bool, AppError> app_is_running(const IsRunningArgs& args,
                                        ExtensionPermissionRegistry& permissions,
                                        AppPresenceQuery& presence) {
  if (auto allowed = permissions.check(args.extension_id, "application:read"); !allowed)
    return Unexpected(std::move(allowed).error());
  // The trim decides emptiness only; the id is compared as sent.
  if (utf8::trim_white_space(args.bundle_id).empty())
    return Unexpected(AppError::validation("bundleId must be non-empty"));
  return presence.is_running(args.bundle_id);
}

Expected<std::string, AppError> app_events_subscribe(const ipc::SubscribeArgs& args,
                                                     ExtensionPermissionRegistry& permissions,
                                                     AppEventHub& hub) {
  if (auto allowed = permissions.check(args.extension_id, "app:frontmost-watch"); !allowed)
    return Unexpected(std::move(allowed).error());
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for subscribe"));
  auto kinds = app_events::parse_app_event_kinds(args.event_types);
  if (kinds.empty())
    return Unexpected(AppError::validation("at least one valid event type required"));
  return hub.subscribe(*args.extension_id, std::move(kinds));
}

Expected<void, AppError> app_events_unsubscribe(const ipc::UnsubscribeArgs& args,
                                                ExtensionPermissionRegistry& permissions,
                                                AppEventHub& hub) {
  if (auto allowed = permissions.check(args.extension_id, "app:frontmost-watch"); !allowed)
    return Unexpected(std::move(allowed).error());
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for unsubscribe"));
  return hub.unsubscribe(*args.extension_id, args.subscription_id);
}

}  // namespace

const ipc::CommandSet kAppEventCommands = {
    {"app_events_subscribe", ipc::Sync, ipc::bind<&app_events_subscribe>},
    {"app_events_unsubscribe", ipc::Sync, ipc::bind<&app_events_unsubscribe>},
    {"app_is_running", ipc::Sync, ipc::bind<&app_is_running>},
};

}  // namespace kelvo::app_events
