/*
 * Carries a notification's buttons from the request to the press. Inputs are validated and
 * flattened, each action is stored under the notification id and its own id, and the notification
 * is then posted with ids and titles alone. The command and its arguments stay in the registry
 * until a click brings the two ids back, when they are looked up, emitted as an event and dropped.
 */
#include "kelvo/notifications/sending.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/base/uuid.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/platform/notification_backend.h"

namespace kelvo::notifications {

namespace {
constexpr std::string_view kSendingLogSource = "kelvo::notifications";
}

PendingAction BackendAction::to_pending(const std::string& extension_id) const {
  return {extension_id, command_id, arguments};
}

std::string new_notification_id() { return "notif_" + new_uuid_v4(); }

// The first bad action fails the whole list, so a caller never gets part of it. The id is checked
// first because the later messages quote it.
Expected<std::vector<BackendAction>, AppError> validate_and_flatten(
    const std::vector<ActionInput>& inputs) {
  std::vector<BackendAction> actions;
  actions.reserve(inputs.size());
  for (const auto& input : inputs) {
    if (input.id.empty()) return Unexpected(AppError::validation("notification action missing id"));
    if (input.title.empty())
      return Unexpected(
          AppError::validation("notification action '" + input.id + "' missing title"));
    if (input.command_id.empty())
      return Unexpected(
          AppError::validation("notification action '" + input.id + "' missing commandId"));
    std::optional<std::string> arguments;
    // Absent args and a JSON null both leave the arguments unset, while an empty object is not
    // null and is still dumped to text.
    if (input.args && !input.args->is_null()) arguments = dump_sorted_lossy(*input.args);
    actions.push_back({input.id, input.title, input.command_id, std::move(arguments)});
  }
  return actions;
}

// Limits are inclusive: exactly kMaxActions actions pass and one more is refused. Text is measured
// in bytes, not characters, so an "é" in UTF-8 uses up two. With several limits broken, the title
// is reported before the body, and the body before the count.
Expected<void, AppError> check_bounds(const std::string& title, const std::string& body,
                                      std::size_t action_count) {
  const auto too_long = [](std::string_view what) {
    return Unexpected(AppError::validation("notification " + std::string(what) +
                                           " is longer than " + std::to_string(kMaxTextBytes) +
                                           " bytes"));
  };
  if (title.size() > kMaxTextBytes) return too_long("title");
  if (body.size() > kMaxTextBytes) return too_long("body");
  if (action_count > kMaxActions)
    return Unexpected(AppError::validation("a notification has at most " +
                                           std::to_string(kMaxActions) + " actions, not " +
                                           std::to_string(action_count)));
  return {};
}

Expected<void, AppError> populate_registry_and_send(NotificationActionRegistry& registry,
                                                    platform::NotificationBackend& backend,
                                                    const NotificationRequest& request) {
  platform::Notification notification{request.notification_id, request.title, request.body, {}};
  if (!request.actions.empty()) {
    std::vector<std::pair<std::string, PendingAction>> pending;
    pending.reserve(request.actions.size());
    for (const auto& action : request.actions) {
      pending.emplace_back(action.action_id, action.to_pending(request.extension_id));
      notification.actions.push_back({action.action_id, action.title});
    }
    // The entries must be stored before the post: a press arrives on the backend's thread and
    // could otherwise come before its action is known. Without actions nothing is stored.
    registry.insert_many(request.notification_id, std::move(pending));
  }
  auto posted = backend.post(notification);
  // Nothing is on screen to press: its buttons would only wait to expire.
  if (!posted && !request.actions.empty()) registry.remove(request.notification_id);
  return posted;
}

KELVO_FIELDS(NotificationActionEvent, notification_id, action_id, extension_id, command_id,
             args_json);
KELVO_FIELD_OMITTED_WHEN_ABSENT(NotificationActionEvent, args_json);
KELVO_FIELDS_TO_JSON(NotificationActionEvent);

// Only reads the registry. An unknown pair of ids gives nullopt, and removing the entry is left to
// handle_click.
std::optional<NotificationActionEvent> resolve_click(const NotificationActionRegistry& registry,
                                                     const std::string& notification_id,
                                                     const std::string& action_id) {
  auto pending = registry.lookup(notification_id, action_id);
  if (!pending) return std::nullopt;
  return NotificationActionEvent{notification_id, action_id, std::move(pending->extension_id),
                                 std::move(pending->command_id), std::move(pending->arguments)};
}

void handle_click(const host::ManagedState& app, NotificationActionRegistry& registry,
                  const std::string& notification_id, const std::string& action_id) {
  auto event = resolve_click(registry, notification_id, action_id);
  // An entry may be gone by the time of the press, through expiry or removal of its extension, so
  // this is logged and not treated as a failure.
  if (!event) {
    log_warn(kSendingLogSource, "[notifications] received click for unknown (" + notification_id +
                                    "," + action_id + ") \u2014 extension likely disabled");
    return;
  }
  event_bridge::bridge_emit(app, kNotificationActionEvent, *event);
  // Drops all the notification's actions, not just the pressed one. With buttons A and B, a press
  // on A means a later press on B finds nothing and ends in the warning above.
  registry.remove(notification_id);
}

}  // namespace kelvo::notifications
