/*
 * Takes light notices off the channel when their time is up and announces what is current
 * afterwards. schedule starts a timer, and expire dismisses the item, emits the change and
 * schedules the item that moved up, so the chain goes on until the channel is empty or an item has
 * no delay.
 */
#include "expiry.h"

#include <chrono>
#include <optional>

#include "feedback_channel.h"
#include "kelvo/base/json.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::feedback {

namespace {

std::optional<std::chrono::milliseconds> expiry_delay(FeedbackSeverity severity) {
  switch (severity) {
    case FeedbackSeverity::Info:
    case FeedbackSeverity::Success:
      return std::chrono::milliseconds(3000);
    case FeedbackSeverity::Warning:
      return std::chrono::milliseconds(8000);
    default:
      return std::nullopt;
  }
}

}  // namespace

bool emit_current(const host::ManagedState& app, const FeedbackChannelState& channel) {
  auto current = channel.current();
  if (!current) return false;
  event_bridge::bridge_emit(app, "feedback:changed", item_json(*current));
  return true;
}

FeedbackExpiry::FeedbackExpiry(const host::ManagedState& app,
                               std::shared_ptr<FeedbackChannelState> channel,
                               std::shared_ptr<host::TimerService> timers)
    : app_(app), channel_(std::move(channel)), timers_(std::move(timers)) {}

void FeedbackExpiry::schedule(const std::string& id, FeedbackSeverity severity) {
  const auto delay = expiry_delay(severity);
  if (!delay || !timers_) return;
  // A weak pointer keeps a waiting timer from prolonging this object's life; after its end the
  // callback does nothing. The object must be owned by a shared_ptr, or the lock always fails.
  std::weak_ptr<FeedbackExpiry> self = weak_from_this();
  static_cast<void>(timers_->schedule_after(*delay, [self, id] {
    if (auto expiry = self.lock()) expiry->expire(id);
  }));
}

void FeedbackExpiry::expire(const std::string& id) {
  auto current = channel_->current();
  // An item still queued when its timer fires stays; expire gives it a new timer if it later moves
  // up.
  if (!current || !*current || (*current)->id != id) return;
  if (!channel_->dismiss(id)) return;
  if (!emit_current(app_, *channel_)) return;
  // Read again because dismissing promoted another item: a warning that moves up when an info
  // leaves gets its full 8 s from now.
  auto next = channel_->current();
  if (next && *next) schedule((*next)->id, (*next)->fields.severity);
}

}  // namespace kelvo::feedback
