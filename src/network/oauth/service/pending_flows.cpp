/*
 * Holds started sign-ins until their redirect claims them or their time runs out. No timer runs:
 * inserting sweeps out lapsed flows, and removing checks the age of the one it takes.
 */
#include "kelvo/oauth/pending_flows.h"

#include <algorithm>

namespace kelvo::oauth {

OAuthPendingFlowState::OAuthPendingFlowState(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)) {}

void OAuthPendingFlowState::drop_expired(Clock::Monotonic now) {
  std::erase_if(flows_, [now](const auto& item) {
    return now - item.second.started >= kPendingFlowLifetime;
  });
}

void OAuthPendingFlowState::insert(std::string state, PendingOAuthFlow flow) {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  drop_expired(now);
  // A state already present is overwritten and needs no room, so nothing is pushed out for it.
  if (flows_.size() >= kMaxPendingFlows && !flows_.contains(state)) {
    auto oldest = std::min_element(flows_.begin(), flows_.end(), [](const auto& a, const auto& b) {
      return a.second.started < b.second.started;
    });
    flows_.erase(oldest);
  }
  flows_.insert_or_assign(std::move(state), Entry{std::move(flow), now});
}

std::optional<PendingOAuthFlow> OAuthPendingFlowState::remove(const std::string& state) {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  auto found = flows_.find(state);
  if (found == flows_.end()) return std::nullopt;
  Entry entry = std::move(found->second);
  flows_.erase(found);
  // Checked after the erase, so a lapsed flow is gone too. Exactly ten minutes counts as lapsed.
  if (now - entry.started >= kPendingFlowLifetime) return std::nullopt;
  return std::move(entry.flow);
}

// May include lapsed flows until the next insertion.
std::size_t OAuthPendingFlowState::size() const {
  std::lock_guard lock(mutex_);
  return flows_.size();
}

}  // namespace kelvo::oauth
