/*
 * Keeps the pending button actions in a map sorted by notification and button, next to an index
 * from insertion sequence to notification. Both are guarded by one mutex, which the public methods
 * take and the _locked helpers expect to be held. Each insert gives its notification one new
 * sequence, so the lowest one in the index is the oldest. Whatever erases actions must also bring
 * the index up to date, since eviction relies on it.
 */
#include "kelvo/notifications/action_registry.h"

#include "kelvo/base/log.h"

namespace kelvo::notifications {

namespace {
constexpr std::string_view kRegistryLogSource = "kelvo::notifications";
}

NotificationActionRegistry::NotificationActionRegistry(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)) {}

void NotificationActionRegistry::insert_many(
    const std::string& notification_id,
    std::vector<std::pair<std::string, PendingAction>> actions) {
  const Clock::Monotonic now = clock_->now();
  std::lock_guard lock(mutex_);
  // The old buttons go first, along with their index entry; otherwise the notification would be
  // listed under two sequences.
  erase_notification_locked(notification_id);
  const std::uint64_t sequence = next_sequence_++;
  for (auto& [action_id, action] : actions)
    actions_.insert_or_assign({notification_id, std::move(action_id)},
                              Stored{std::move(action), now, sequence});
  // An empty list only clears the old buttons and must leave no index entry, because eviction
  // would then meet a notification without actions. Eviction drops whole notifications, so one
  // that alone exceeds the limit ends up dropped as well.
  if (!actions.empty()) by_sequence_.emplace(sequence, notification_id);
  while (actions_.size() > kMaxEntries) evict_oldest_locked();
}

std::size_t NotificationActionRegistry::erase_notification_locked(
    const std::string& notification_id) {
  std::size_t erased = 0;
  // The empty string sorts before every other button id, so this finds the notification's first
  // button, and the rest follow it directly.
  auto first = actions_.lower_bound({notification_id, std::string()});
  // The buttons of one notification share a sequence, so the first one is enough to find the index
  // entry. It must be read before the loop erases it.
  if (first != actions_.end() && first->first.first == notification_id)
    by_sequence_.erase(first->second.sequence);
  while (first != actions_.end() && first->first.first == notification_id) {
    first = actions_.erase(first);
    ++erased;
  }
  return erased;
}

// Needs a non-empty index, which holds while actions remain. The id is copied because the erase
// destroys the index entry it came from.
void NotificationActionRegistry::evict_oldest_locked() {
  const std::string notification_id = by_sequence_.begin()->second;
  const std::size_t dropped = erase_notification_locked(notification_id);
  log_warn(kRegistryLogSource, "[notifications] " + std::to_string(kMaxEntries) +
                                   " pending actions kept: dropped the " + std::to_string(dropped) +
                                   " of the oldest notification " + notification_id);
}

// After erasing by another key than the notification: the sequences of what is left.
void NotificationActionRegistry::reindex_locked() {
  by_sequence_.clear();
  // Buttons of one notification repeat its sequence, and emplace ignores the repeats, so three
  // buttons still yield one entry.
  for (const auto& [key, stored] : actions_) by_sequence_.emplace(stored.sequence, key.first);
}

std::optional<PendingAction> NotificationActionRegistry::lookup(
    const std::string& notification_id, const std::string& action_id) const {
  std::lock_guard lock(mutex_);
  auto it = actions_.find({notification_id, action_id});
  if (it == actions_.end()) return std::nullopt;
  return it->second.action;
}

std::optional<std::string> NotificationActionRegistry::owner_of(
    const std::string& notification_id) const {
  std::lock_guard lock(mutex_);
  // The first button answers for the whole notification. An empty string means the host owns it,
  // unlike nullopt, which means no buttons are kept.
  auto it = actions_.lower_bound({notification_id, std::string()});
  if (it == actions_.end() || it->first.first != notification_id) return std::nullopt;
  return it->second.action.extension_id;
}

std::size_t NotificationActionRegistry::remove(const std::string& notification_id) {
  std::lock_guard lock(mutex_);
  return erase_notification_locked(notification_id);
}

std::size_t NotificationActionRegistry::remove_all_for_extension(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  const auto removed = static_cast<std::size_t>(std::erase_if(actions_, [&](const auto& entry) {
    return entry.second.action.extension_id == extension_id;
  }));
  if (removed > 0) reindex_locked();
  return removed;
}

std::size_t NotificationActionRegistry::purge_expired(Clock::Monotonic now,
                                                      std::chrono::nanoseconds max_age) {
  std::lock_guard lock(mutex_);
  const auto removed = static_cast<std::size_t>(std::erase_if(actions_, [&](const auto& entry) {
    // An entry stored after the given now counts as age zero instead of negative, so it stays
    // unless max_age is zero or less. Buttons stored together share one time and expire together.
    const auto age = now > entry.second.stored_at ? now - entry.second.stored_at
                                                  : Clock::Monotonic::duration::zero();
    return age >= max_age;
  }));
  if (removed > 0) reindex_locked();
  return removed;
}

std::size_t NotificationActionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return actions_.size();
}

}  // namespace kelvo::notifications
