#pragma once
// The flows that wait for their redirect, keyed by their state. A flow lives
// at most kPendingFlowLifetime and the table holds at most kMaxPendingFlows:
// a start beyond that pushes out the oldest flow, so callers that never
// finish cannot grow it without bound. Thread-safe; the lock is held for one
// insertion or removal only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "kelvo/base/clock.h"

namespace kelvo::oauth {

inline constexpr std::chrono::minutes kPendingFlowLifetime{10};
inline constexpr std::size_t kMaxPendingFlows = 256;

struct PendingOAuthFlow {
  std::string extension_id;
  std::string provider_id;
  std::string client_id;
  std::string token_url;
  std::string code_verifier;
  std::string redirect_uri;
  std::string flow_id;
};

class OAuthPendingFlowState {
 public:
  explicit OAuthPendingFlowState(std::shared_ptr<const Clock> clock);

  void insert(std::string state, PendingOAuthFlow flow);
  // Takes the flow out; nothing when there is none or it has expired.
  std::optional<PendingOAuthFlow> remove(const std::string& state);
  std::size_t size() const;

  // The clock of the flows' lifetimes and of token times.
  const Clock& clock() const { return *clock_; }

 private:
  struct Entry {
    PendingOAuthFlow flow;
    Clock::Monotonic started;
  };
  void drop_expired(Clock::Monotonic now);

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> flows_;
};

}  // namespace kelvo::oauth
