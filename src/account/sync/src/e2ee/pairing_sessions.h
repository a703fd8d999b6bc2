#pragma once
// The requester's pairing sessions between its request and the user's
// confirmation, in memory only: requested (its X25519 secret key) or awaiting
// confirmation (the opened seed and the words shown). A session lives 900
// seconds from its last change on the monotonic clock; every operation but
// remove() first drops the ones past that.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "e2ee/pairing_crypto.h"
#include "kelvo/base/clock.h"
#include "kelvo/platform/key_store.h"

namespace kelvo::sync::e2ee {

inline constexpr std::chrono::seconds kPairingSessionLifetime{900};

struct RequestedPairing {
  platform::SecretBytes secret;
  PublicKey public_key{};
};
struct AwaitingConfirmation {
  platform::SecretBytes seed;
  std::string confirmation_words;
};
using PairingState = std::variant<RequestedPairing, AwaitingConfirmation>;

class PairingSessionStore {
 public:
  explicit PairingSessionStore(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

  void insert_request(const std::string& id, platform::SecretBytes secret,
                      const PublicKey& public_key);
  // Only while the session is still there: one that a cancel or the expiry
  // dropped while a poll was out stays dropped (false).
  [[nodiscard]] bool set_awaiting_confirmation(const std::string& id, platform::SecretBytes seed,
                                               std::string confirmation_words);
  // Removes the session whatever its state; its seed when it was awaiting confirmation.
  std::optional<platform::SecretBytes> take_awaiting_confirmation(const std::string& id);
  // A copy; its secrets are zeroed when released.
  std::optional<PairingState> get(const std::string& id);
  void remove(const std::string& id);

 private:
  struct Session {
    PairingState state;
    Clock::Monotonic changed;
  };
  void prune_locked(Clock::Monotonic now);

  std::shared_ptr<const Clock> clock_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

}  // namespace kelvo::sync::e2ee
