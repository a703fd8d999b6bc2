#pragma once
// The shared state of every extension: values in table extension_state,
// subscriptions in memory (a restart ends them), events to the roles that
// subscribed. The subscription table and the emitter have a mutex each and
// are never locked together.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_state/payloads.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/extension_state.h"

namespace kelvo {
class Clock;
}

namespace kelvo::extension_state {

using storage::extension_state::StateEntry;

// The subscriptions of one extension that share a key and a role.
struct SubscriptionSummary {
  std::string key;
  ContextRole role = ContextRole::Worker;
  std::uint64_t installed_at = 0;  // the earliest of the group, ms since the epoch
  std::uint64_t listener_count = 0;
};
KELVO_FIELDS(SubscriptionSummary, key, role, installed_at, listener_count);
// {"key", "role", "installedAt", "listenerCount"}
void to_json(kelvo::Json& out, const SubscriptionSummary& summary);

class ExtensionStateService {
 public:
  // `clock` stamps the commands' writes and subscriptions.
  ExtensionStateService(storage::DataStore store, std::shared_ptr<const Clock> clock);

  // Drops the emitter installed before.
  void set_emitter(std::unique_ptr<StateEventEmitter> emitter);

  std::uint64_t subscribe(const std::string& extension_id, const std::string& key, ContextRole role,
                          std::uint64_t installed_at);
  void unsubscribe(std::uint64_t subscription_id);
  std::vector<SubscriptionSummary> list_subscriptions(const std::string& extension_id) const;

  Expected<std::optional<kelvo::Json>, AppError> get(const std::string& extension_id,
                                                     const std::string& key) const;
  // Stores, then announces the value once to each role subscribed to the key.
  Expected<void, AppError> set(const std::string& extension_id, const std::string& key,
                               const kelvo::Json& value, std::int64_t updated_at);
  // The rows deleted; the extension's subscriptions go too, unless the delete failed.
  Expected<std::size_t, AppError> clear(const std::string& extension_id);
  Expected<std::vector<StateEntry>, AppError> list_all(const std::string& extension_id) const;

  // Sends the answer of a cross-role call when an emitter is installed.
  void relay_rpc_reply(RpcReplyPayload payload);

  // The wall clock in ms since the epoch, 0 before 1970.
  std::int64_t now_millis() const;

 private:
  struct Subscription {
    std::string extension_id;
    std::string key;
    ContextRole role;
    std::uint64_t installed_at;
  };

  storage::DataStore store_;
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex subscriptions_mutex_;
  std::map<std::uint64_t, Subscription> subscriptions_;
  std::atomic<std::uint64_t> next_subscription_id_{1};
  std::mutex emitter_mutex_;
  std::unique_ptr<StateEventEmitter> emitter_;
};

}  // namespace kelvo::extension_state
