#pragma once
// What a click on a notification's button does: the pending actions, keyed by
// (notification id, button id), each stamped with when it was stored.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo {
class Clock;
}

namespace kelvo::notifications {

struct PendingAction {
  std::string extension_id;
  std::string command_id;
  std::optional<std::string> arguments;  // JSON text
  bool operator==(const PendingAction&) const = default;
};

class NotificationActionRegistry {
 public:
  explicit NotificationActionRegistry(std::shared_ptr<const Clock> clock);

  // Replaces every action of `notification_id` with these.
  void insert_many(const std::string& notification_id,
                   std::vector<std::pair<std::string, PendingAction>> actions);
  std::optional<PendingAction> find(const std::string& notification_id,
                                    const std::string& button_id) const;

 private:
  struct Stored {
    PendingAction action;
    std::int64_t stored_at_ms = 0;
  };
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Stored> actions_;
};

}  // namespace kelvo::notifications
