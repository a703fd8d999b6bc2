#pragma once
// Light notices leave by themselves: "info" and "success" 3 s, "warning" 8 s
// after the timer starts; other severities stay until removed. A timer is
// never cancelled and acts only when its item is current as it fires; the
// item then current gets a timer of its own.

#include <memory>
#include <string>

#include "kelvo/feedback/feedback_item.h"

namespace kelvo::host {
class ManagedState;
class TimerService;
}  // namespace kelvo::host

namespace kelvo::feedback {

class FeedbackChannelState;

class FeedbackExpiry : public std::enable_shared_from_this<FeedbackExpiry> {
 public:
  // `app` is the registry that owns this object; the emits go through it.
  FeedbackExpiry(const host::ManagedState& app, std::shared_ptr<FeedbackChannelState> channel,
                 std::shared_ptr<host::TimerService> timers);

  void schedule(const std::string& id, FeedbackSeverity severity);

 private:
  void expire(const std::string& id);

  const host::ManagedState& app_;
  std::shared_ptr<FeedbackChannelState> channel_;
  std::shared_ptr<host::TimerService> timers_;
};

// "feedback:changed" with the current item, or null; nothing when the channel is poisoned.
bool emit_current(const host::ManagedState& app, const FeedbackChannelState& channel);

}  // namespace kelvo::feedback
