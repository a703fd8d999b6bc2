#pragma once
// What a click on a notification's button does: the pending actions, keyed by
// (notification id, button id), each stamped with when it was stored on the
// monotonic clock, so changes of the system time neither age nor rejuvenate
// them. Bounded: past kMaxEntries the oldest notification's buttons go first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/clock.h"

namespace kelvo::notifications {

inline constexpr std::size_t kMaxEntries = 10'000;
inline constexpr std::chrono::seconds kMaxAge{86'400};

struct PendingAction {
  std::string extension_id;  // empty: the host's own notification
  std::string command_id;
  std::optional<std::string> arguments;  // JSON text
  bool operator==(const PendingAction&) const = default;
};

class NotificationActionRegistry {
 public:
  explicit NotificationActionRegistry(std::shared_ptr<const Clock> clock);

  // Replaces every action of `notification_id` with these (a repeated action
  // id keeps the later one).
  void insert_many(const std::string& notification_id,
                   std::vector<std::pair<std::string, PendingAction>> actions);
  std::optional<PendingAction> lookup(const std::string& notification_id,
                                      const std::string& action_id) const;
  // The extension that owns the notification's buttons, when any are kept.
  std::optional<std::string> owner_of(const std::string& notification_id) const;
  std::size_t remove(const std::string& notification_id);
  std::size_t remove_all_for_extension(const std::string& extension_id);
  // Entries at least `max_age` old at `now` go.
  std::size_t purge_expired(Clock::Monotonic now, std::chrono::nanoseconds max_age);
  std::size_t size() const;

  const Clock& clock() const { return *clock_; }

 private:
  struct Stored {
    PendingAction action;
    Clock::Monotonic stored_at;
    std::uint64_t sequence = 0;  // insertion order of its notification
  };
  void evict_oldest_locked();
  std::size_t erase_notification_locked(const std::string& notification_id);
  void reindex_locked();

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Stored> actions_;
  // Each kept notification by its sequence, so the oldest is found without a scan.
  std::map<std::uint64_t, std::string> by_sequence_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace kelvo::notifications
