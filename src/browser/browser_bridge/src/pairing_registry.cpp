/*
 * Holds pairing requests between a browser asking and a user deciding. request stores an entry
 * with its own signal, wait suspends on that signal, and resolve writes the outcome into the entry
 * before waking the waiter, which then takes the entry out. The mutex guards the pending entries,
 * and expired ones are dropped lazily at the start of most operations instead of by a timer.
 */
#include "kelvo/browser_bridge/pairing_registry.h"

#include <algorithm>

#include "kelvo/base/uuid.h"
#include "kelvo/host/one_permit_signal.h"

namespace kelvo::browser_bridge {

namespace {

std::string unknown_pairing(const std::string& id) { return "unknown pairing id: " + id; }

}  // namespace

// Expects the caller to hold the mutex. An entry exactly as old as the lifetime is already
// dropped.
void PairingRegistry::drop_expired() {
  const auto now = timers_.clock().now();
  std::erase_if(pending_, [&](const auto& item) {
    return now - item.second.made_at >= kPendingPairingLifetime;
  });
}

Expected<std::string, std::string> PairingRegistry::request(const BrowserKey& browser,
                                                            std::optional<std::string> origin) {
  std::string id = new_uuid_v4();
  std::lock_guard lock(mutex_);
  // Expired entries go first, so they do not use up places under the limit.
  drop_expired();
  if (pending_.size() >= kMaxPendingPairings)
    return Unexpected(std::string("too many pending pairings"));
  Entry entry{PendingPairing{id, browser, std::move(origin)}, timers_.clock().now(), std::nullopt,
              std::make_shared<host::OnePermitSignal>(), next_sequence_++};
  pending_.insert_or_assign(id, std::move(entry));
  return id;
}

// Removes the entry as it hands it over, so an outcome, and the token in it, is collected at most
// once.
std::optional<PairingRegistry::Entry> PairingRegistry::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  Entry entry = std::move(found->second);
  pending_.erase(found);
  return entry;
}

boost::asio::awaitable<PairStatus> PairingRegistry::wait(std::string id,
                                                         std::chrono::nanoseconds timeout) {
  // Shared ownership keeps the signal alive if the entry is dropped during the wait. The block
  // ends the lock before the coroutine suspends; held across the wait, it would keep resolve from
  // ever delivering.
  std::shared_ptr<host::OnePermitSignal> notify;
  {
    std::lock_guard lock(mutex_);
    drop_expired();
    const auto found = pending_.find(id);
    if (found == pending_.end()) co_return PairStatus{};
    notify = found->second.notify;
  }
  auto waited = host::await_signal(notify, timers_, timeout);
  const host::SignalWait how = co_await std::move(waited);
  // A cancelled wait leaves the entry in place, so the same id can be polled again.
  if (how == host::SignalWait::Cancelled) co_return PairStatus{};
  auto entry = take(id);
  // The entry is gone by now, so a later resolve of this id reports it as unknown.
  if (how == host::SignalWait::TimedOut) co_return PairStatus{PairStatus::Kind::TimedOut, {}};
  if (!entry || !entry->outcome) co_return PairStatus{};
  co_return std::move(*entry->outcome);
}

Expected<BrowserKey, std::string> PairingRegistry::browser_for(const std::string& id) {
  std::lock_guard lock(mutex_);
  drop_expired();
  const auto found = pending_.find(id);
  if (found == pending_.end()) return Unexpected(unknown_pairing(id));
  return found->second.pairing.browser;
}

Expected<void, std::string> PairingRegistry::resolve(const std::string& id, PairDecision decision,
                                                     std::optional<std::string> token) {
  std::shared_ptr<host::OnePermitSignal> notify;
  {
    std::lock_guard lock(mutex_);
    drop_expired();
    const auto found = pending_.find(id);
    if (found == pending_.end()) return Unexpected(unknown_pairing(id));
    if (decision == PairDecision::Deny) {
      found->second.outcome = PairStatus{PairStatus::Kind::Denied, {}};
    } else {
      // Returning here leaves the entry undecided, and the waiter is not woken.
      if (!token) return Unexpected(std::string("Allow decision requires a token"));
      found->second.outcome = PairStatus{PairStatus::Kind::Approved, std::move(*token)};
    }
    notify = found->second.notify;
  }
  // Signalled after the lock is released, since the woken waiter needs the same mutex in take.
  notify->notify();
  return {};
}

std::vector<PendingPairing> PairingRegistry::pending_requests() {
  std::vector<std::pair<std::uint64_t, PendingPairing>> ordered;
  {
    std::lock_guard lock(mutex_);
    drop_expired();
    for (const auto& [id, entry] : pending_) ordered.emplace_back(entry.sequence, entry.pairing);
  }
  // The container is keyed by random id, so the sequence number restores the order of the
  // requests.
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PendingPairing> out;
  out.reserve(ordered.size());
  for (auto& [sequence, pairing] : ordered) out.push_back(std::move(pairing));
  return out;
}

}  // namespace kelvo::browser_bridge
