#include "kelvo/notifications/action_registry.h"

#include "kelvo/base/clock.h"

namespace kelvo::notifications {

NotificationActionRegistry::NotificationActionRegistry(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)) {}

void NotificationActionRegistry::insert_many(
    const std::string& notification_id,
    std::vector<std::pair<std::string, PendingAction>> actions) {
  const std::int64_t now = clock_->wall_millis();
  std::lock_guard lock(mutex_);
  auto first = actions_.lower_bound({notification_id, std::string()});
  while (first != actions_.end() && first->first.first == notification_id)
    first = actions_.erase(first);
  for (auto& [button_id, action] : actions)
    actions_.insert_or_assign({notification_id, std::move(button_id)},
                              Stored{std::move(action), now});
}

std::optional<PendingAction> NotificationActionRegistry::find(const std::string& notification_id,
                                                              const std::string& button_id) const {
  std::lock_guard lock(mutex_);
  auto it = actions_.find({notification_id, button_id});
  if (it == actions_.end()) return std::nullopt;
  return it->second.action;
}

}  // namespace kelvo::notifications
