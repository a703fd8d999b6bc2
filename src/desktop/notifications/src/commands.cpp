// Commands of desktop notifications with buttons: sending one, and
// forgetting a notification's buttons. Both ask the permission registry
// first; a call without a caller is the host's.

#include "kelvo/notifications/sending.h"

#include "kelvo/base/json.h"

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/notifications/action_registry.h"
#include "kelvo/notifications/commands.h"
#include "kelvo/platform/notification_backend.h"

namespace kelvo::notifications {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using notifications::NotificationActionRegistry;
// Asked for when sending and also when dismissing.
constexpr std::string_view kSendPermission = "notifications:send";

// One button as the caller sends it. It is copied into an ActionInput, and its ids and title are
// checked only later, by validate_and_flatten.
struct NotificationActionArgs {
  std::string id;
  std::string title;
  std::string command_id;
  std::optional<kelvo::Json> args;
};
KELVO_FIELDS(NotificationActionArgs, id, title, command_id, args);

// A missing body is treated as empty text, missing actions as no buttons, and a missing caller as
// the host.
struct SendNotificationArgs {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::vector<NotificationActionArgs>> actions;
  std::optional<std::string> caller_extension_id;
};
KELVO_FIELDS(SendNotificationArgs, title, body, actions, caller_extension_id);

struct DismissNotificationArgs {
  std::string notification_id;
  std::optional<std::string> caller_extension_id;
};
KELVO_FIELDS(DismissNotificationArgs, notification_id, caller_extension_id);

// Runs from the cheapest refusal to the lasting effect: permission, sizes, button contents, then
// registering and posting. A refusal at one of the first three steps leaves the registry and the
// backend untouched.
ipc::Answer<std::string> send_notification(const SendNotificationArgs& args,
                                           ExtensionPermissionRegistry& permissions,
                                           NotificationActionRegistry& registry,
                                           platform::NotificationBackend& backend) {
  if (auto allowed = permissions.check(args.caller_extension_id, kSendPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  const std::string body = args.body.value_or("");
  const std::size_t action_count = args.actions ? args.actions->size() : 0;
  // The number of buttons is checked before they are copied, so an overlong list is refused
  // without copying its JSON arguments.
  if (auto bounded = notifications::check_bounds(args.title, body, action_count); !bounded)
    return Unexpected(std::move(bounded).error());
  // The id is made before posting because the buttons are registered under it. A missing caller is
  // stored as an empty extension id, which marks the notification as the host's own.
  notifications::NotificationRequest request{notifications::new_notification_id(),
                                             args.title,
                                             body,
                                             {},
                                             args.caller_extension_id.value_or("")};
  if (args.actions) {
    std::vector<notifications::ActionInput> inputs;
    inputs.reserve(args.actions->size());
    for (const auto& action : *args.actions)
      inputs.push_back({action.id, action.title, action.command_id, action.args});
    // One bad button refuses the whole notification; it is not posted with the remaining ones.
    auto flattened = notifications::validate_and_flatten(inputs);
    if (!flattened) return Unexpected(std::move(flattened).error());
    request.actions = std::move(*flattened);
  }
  if (auto sent = notifications::populate_registry_and_send(registry, backend, request); !sent)
    return Unexpected(std::move(sent).error());
  // This is the id that dismiss_notification expects later.
  return request.notification_id;
}

// Only the extension whose buttons they are (or the host) forgets them.
ipc::Answer<void> dismiss_notification(const DismissNotificationArgs& args,
                                       ExtensionPermissionRegistry& permissions,
                                       NotificationActionRegistry& registry) {
  if (auto allowed = permissions.check(args.caller_extension_id, kSendPermission); !allowed)
    return allowed;
  // The host is recognised in two ways: no caller id at all, or the reserved host id. Either one
  // skips the ownership test below.
  const bool host = !args.caller_extension_id ||
                    *args.caller_extension_id == extension_permissions::kHostExtensionId;
  // With no buttons kept, there is no owner and the call goes on, so dismissing an unknown or
  // already forgotten id succeeds and removes nothing. Buttons of the host are stored with an
  // empty owner, which differs from a named extension's id, so that extension is refused.
  if (!host)
    if (auto owner = registry.owner_of(args.notification_id);
        owner && *owner != *args.caller_extension_id)
      return Unexpected(AppError::permission("Extension \"" + *args.caller_extension_id +
                                             "\" does not own notification \"" +
                                             args.notification_id + "\""));
  // Only the registry entries go: this command has no access to the backend, so it does not
  // withdraw a notification that is already on screen. A later press of one of its buttons finds
  // no action.
  registry.remove(args.notification_id);
  return {};
}

}  // namespace

// The two differ in mode: dismiss_notification works on the in-memory registry alone, while
// send_notification also calls the platform's notification backend.
const ipc::CommandSet kNotificationCommands = {
    {"dismiss_notification", ipc::Sync, ipc::bind<&dismiss_notification>},
    {"send_notification", ipc::Blocking, ipc::bind<&send_notification>},
};

}  // namespace kelvo::notifications
