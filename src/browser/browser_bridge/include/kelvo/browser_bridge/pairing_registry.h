#pragma once
// Pairing requests waiting for the user. The request handler files one, the
// companion's status poll waits for its outcome and collects it once, and
// the commands list the requests and record the user's decision. Nothing is
// kept across runs; the lasting record of a pairing is its stored token.
//
// Callers before the user's prompt are unauthenticated, so the registry is
// bounded: at most 16 requests at once, each dropped 5 minutes after it was
// made.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::host {
class OnePermitSignal;
class TimerService;
}  // namespace kelvo::host

namespace kelvo::browser_bridge {

using browser_types::BrowserKey;
using browser_types::PairDecision;

inline constexpr std::size_t kMaxPendingPairings = 16;
inline constexpr std::chrono::minutes kPendingPairingLifetime{5};

struct PendingPairing {
  std::string id;
  BrowserKey browser;
  // The Origin the request came with, for the user's prompt.
  std::optional<std::string> origin;
};

struct PairStatus {
  enum class Kind { Approved, Denied, TimedOut, NotFound };
  Kind kind = Kind::NotFound;
  std::string token;  // for Approved
};

class PairingRegistry {
 public:
  explicit PairingRegistry(host::TimerService& timers) : timers_(timers) {}

  // The new pairing id, or "too many pending pairings" at the bound.
  Expected<std::string, std::string> request(const BrowserKey& browser,
                                             std::optional<std::string> origin);
  // The outcome once decided, collected by this waiter alone; timed out
  // (the request is then gone) or not found. A cancelled wait leaves the
  // request as it was.
  boost::asio::awaitable<PairStatus> wait(std::string id, std::chrono::nanoseconds timeout);
  Expected<BrowserKey, std::string> browser_for(const std::string& id);
  // The last decision wins; allowing needs a token, denying drops one.
  Expected<void, std::string> resolve(const std::string& id, PairDecision decision,
                                      std::optional<std::string> token);
  // Every request, the decided but uncollected ones too, oldest first.
  std::vector<PendingPairing> pending_requests();

 private:
  struct Entry {
    PendingPairing pairing;
    std::chrono::steady_clock::time_point made_at;
    std::optional<PairStatus> outcome;
    std::shared_ptr<host::OnePermitSignal> notify;
    std::uint64_t sequence = 0;
  };

  // Drops the requests past their lifetime; the caller holds the lock.
  void drop_expired();
  std::optional<Entry> take(const std::string& id);

  host::TimerService& timers_;
  std::mutex mutex_;
  std::map<std::string, Entry> pending_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace kelvo::browser_bridge
