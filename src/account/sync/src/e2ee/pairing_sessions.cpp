/*
 * Keeps the pairing sessions in one map under one mutex, from the request to the handover of the
 * seed. insert_request() starts a session, set_awaiting_confirmation() replaces its secret key
 * with the opened seed and the words, and take_awaiting_confirmation() ends the session and passes
 * the seed on. Both steps that store a state also stamp it with the current time, so the lifetime
 * counts from the latest step, not the first.
 */
#include "e2ee/pairing_sessions.h"

#include <vector>

namespace kelvo::sync::e2ee {

namespace {

// get() hands out this duplicate so that the stored session keeps its own secret.
platform::SecretBytes copy_of(const platform::SecretBytes& bytes) {
  return platform::SecretBytes(
      std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end()));
}

}  // namespace

// The caller must hold mutex_. Ages are cut to whole seconds before the comparison: 899.9 seconds
// counts as 899 and stays, 900 goes.
void PairingSessionStore::prune_locked(Clock::Monotonic now) {
  std::erase_if(sessions_, [now](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.changed) >=
           kPairingSessionLifetime;
  });
}

void PairingSessionStore::insert_request(const std::string& id, platform::SecretBytes secret,
                                         const PublicKey& public_key) {
  const std::lock_guard lock(mutex_);
  const auto now = clock_->now();
  prune_locked(now);
  // A request under an id already in the map replaces that session, whatever its state, and
  // restarts its lifetime.
  sessions_.insert_or_assign(id, Session{RequestedPairing{std::move(secret), public_key}, now});
}

bool PairingSessionStore::set_awaiting_confirmation(const std::string& id,
                                                    platform::SecretBytes seed,
                                                    std::string confirmation_words) {
  const std::lock_guard lock(mutex_);
  const auto now = clock_->now();
  prune_locked(now);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  found->second =
      Session{AwaitingConfirmation{std::move(seed), std::move(confirmation_words)}, now};
  return true;
}

std::optional<platform::SecretBytes> PairingSessionStore::take_awaiting_confirmation(
    const std::string& id) {
  const std::lock_guard lock(mutex_);
  prune_locked(clock_->now());
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  auto session = std::move(found->second);
  sessions_.erase(found);
  // The session is already erased at this point, so one still in the requested state is dropped as
  // well, and the caller gets the same nullopt as for an unknown id.
  if (auto* awaiting = std::get_if<AwaitingConfirmation>(&session.state))
    return std::move(awaiting->seed);
  return std::nullopt;
}

std::optional<PairingState> PairingSessionStore::get(const std::string& id) {
  const std::lock_guard lock(mutex_);
  prune_locked(clock_->now());
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  if (const auto* requested = std::get_if<RequestedPairing>(&found->second.state))
    return PairingState(RequestedPairing{copy_of(requested->secret), requested->public_key});
  const auto& awaiting = std::get<AwaitingConfirmation>(found->second.state);
  return PairingState(AwaitingConfirmation{copy_of(awaiting.seed), awaiting.confirmation_words});
}

void PairingSessionStore::remove(const std::string& id) {
  const std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

}  // namespace kelvo::sync::e2ee
