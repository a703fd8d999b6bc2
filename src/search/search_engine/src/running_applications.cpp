#include "kelvo/search_engine/running_applications.h"

#include "kelvo/host/ipc_message.h"
#include "kelvo/platform/app_presence.h"

namespace kelvo::search_engine {

namespace {
constexpr std::chrono::seconds kSnapshotAge{1};
}

RunningApplications::RunningApplications(std::shared_ptr<const Clock> clock,
                                         host::TaskExecutor& blocking)
    : clock_(std::move(clock)), blocking_(blocking) {}

std::shared_ptr<const RunningKeys> RunningApplications::take_snapshot(
    platform::AppPresenceQuery& presence) {
  auto keys = std::make_shared<RunningKeys>();
  // The service never fails in practice; a failure reads as nothing running.
  if (auto running = presence.running_keys()) keys->insert(running->begin(), running->end());
  return keys;
}

std::shared_ptr<const RunningKeys> RunningApplications::running_keys(
    std::shared_ptr<platform::AppPresenceQuery> presence) {
  {
    std::lock_guard lock(mutex_);
    if (snapshot_) {
      if (!refreshing_ && clock_->now() - taken_at_ >= kSnapshotAge) {
        refreshing_ = true;
        blocking_.post([weak = weak_from_this(), presence] {
          auto self = weak.lock();
          if (!self) return;
          auto fresh = take_snapshot(*presence);
          std::lock_guard lock(self->mutex_);
          self->snapshot_ = std::move(fresh);
          self->taken_at_ = self->clock_->now();
          self->refreshing_ = false;
        });
      }
      return snapshot_;
    }
  }
  auto first = take_snapshot(*presence);
  std::lock_guard lock(mutex_);
  if (!snapshot_) {
    snapshot_ = first;
    taken_at_ = clock_->now();
  }
  return snapshot_;
}

}  // namespace kelvo::search_engine
