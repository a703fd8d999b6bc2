#pragma once
// Posting a notification with buttons: the buttons are checked and written
// out, registered (so a press can be resolved as soon as it shows), then the
// notification goes to the platform; a press comes back through the click
// handler as "kelvo:notification-action".

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/notifications/action_registry.h"

namespace kelvo::host {
class ManagedState;
}
namespace kelvo::platform {
class NotificationBackend;
}

namespace kelvo::notifications {

inline constexpr std::string_view kNotificationActionEvent = "kelvo:notification-action";
inline constexpr std::size_t kMaxActions = 16;
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;

struct ActionInput {
  std::string id;
  std::string title;
  std::string command_id;
  std::optional<kelvo::Json> args;  // null counts as absent
};

struct BackendAction {
  std::string action_id;
  std::string title;
  std::string command_id;
  std::optional<std::string> arguments;  // compact JSON, keys sorted
  PendingAction to_pending(const std::string& extension_id) const;
};

struct NotificationRequest {
  std::string notification_id;
  std::string title;
  std::string body;
  std::vector<BackendAction> actions;
  std::string extension_id;  // empty: the host's own
};

// "notif_" and a random (version 4) UUID.
std::string new_notification_id();

// In order; the first empty id, title or command id refuses the whole list.
Expected<std::vector<BackendAction>, AppError> validate_and_flatten(
    const std::vector<ActionInput>& inputs);

// Refuses titles or bodies over kMaxTextBytes and more than kMaxActions buttons.
Expected<void, AppError> check_bounds(const std::string& title, const std::string& body,
                                      std::size_t action_count);

// Registers the buttons, then posts. A post that fails forgets the buttons
// again and answers the error.
Expected<void, AppError> populate_registry_and_send(NotificationActionRegistry& registry,
                                                    platform::NotificationBackend& backend,
                                                    const NotificationRequest& request);

struct NotificationActionEvent {
  std::string notification_id;
  std::string action_id;
  std::string extension_id;
  std::string command_id;
  std::optional<std::string> args_json;  // left out of the JSON when absent
};
void to_json(kelvo::Json& out, const NotificationActionEvent& event);

std::optional<NotificationActionEvent> resolve_click(const NotificationActionRegistry& registry,
                                                     const std::string& notification_id,
                                                     const std::string& action_id);

// A press of a button: emits the event and forgets all of that
// notification's buttons; an unknown press is only logged.
void handle_click(const host::ManagedState& app, NotificationActionRegistry& registry,
                  const std::string& notification_id, const std::string& action_id);

}  // namespace kelvo::notifications
