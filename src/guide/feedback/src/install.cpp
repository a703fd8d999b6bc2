#include "crash_reports.h"
#include "expiry.h"
#include "feedback_channel.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/feedback/feedback.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::feedback {

namespace {

class LifecycleNeighbour final : public extension_lifecycle::neighbours::FeedbackChannel {
 public:
  explicit LifecycleNeighbour(std::shared_ptr<FeedbackChannelState> channel)
      : channel_(std::move(channel)) {}

  bool dismiss_for_extension(const std::string& extension_id) override {
    auto removed = channel_->dismiss_for_extension(extension_id);
    return removed && *removed;
  }
  std::optional<kelvo::Json> current() override {
    auto current = channel_->current();
    if (!current || !*current) return std::nullopt;
    return item_json(**current);
  }

 private:
  std::shared_ptr<FeedbackChannelState> channel_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto channel = std::make_shared<FeedbackChannelState>();
  registry.manage(channel);
  registry.manage(std::make_shared<PendingCrash>());
  registry.manage(
      std::make_shared<FeedbackExpiry>(registry, channel, registry.try_get<host::TimerService>()));
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::FeedbackChannel>(
      std::make_shared<LifecycleNeighbour>(channel)));
}

}  // namespace kelvo::feedback
