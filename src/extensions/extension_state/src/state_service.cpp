#include "kelvo/extension_state/state_service.h"

#include <chrono>
#include <set>
#include <utility>

#include "kelvo/base/clock.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/extension_runtime/types.h"
#include "kelvo/extension_runtime/wire.h"

namespace kelvo::extension_state {

namespace rows = storage::extension_state;

KELVO_FIELDS_TO_JSON(SubscriptionSummary);

ExtensionStateService::ExtensionStateService(storage::DataStore store,
                                             std::shared_ptr<const Clock> clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

void ExtensionStateService::set_emitter(std::unique_ptr<StateEventEmitter> emitter) {
  std::unique_ptr<StateEventEmitter> previous;
  std::lock_guard lock(emitter_mutex_);
  previous = std::exchange(emitter_, std::move(emitter));
}

std::uint64_t ExtensionStateService::subscribe(const std::string& extension_id,
                                               const std::string& key, ContextRole role,
                                               std::uint64_t installed_at) {
  const auto id = next_subscription_id_.fetch_add(1);
  std::lock_guard lock(subscriptions_mutex_);
  subscriptions_.emplace(id, Subscription{extension_id, key, role, installed_at});
  return id;
}

void ExtensionStateService::unsubscribe(std::uint64_t subscription_id) {
  std::lock_guard lock(subscriptions_mutex_);
  subscriptions_.erase(subscription_id);
}

std::vector<SubscriptionSummary> ExtensionStateService::list_subscriptions(
    const std::string& extension_id) const {
  std::map<std::pair<std::string, ContextRole>, SubscriptionSummary> groups;
  std::lock_guard lock(subscriptions_mutex_);
  for (const auto& [id, subscription] : subscriptions_) {
    if (subscription.extension_id != extension_id) continue;
    auto [group, added] = groups.try_emplace(
        {subscription.key, subscription.role},
        SubscriptionSummary{subscription.key, subscription.role, subscription.installed_at, 0});
    group->second.installed_at = std::min(group->second.installed_at, subscription.installed_at);
    ++group->second.listener_count;
  }
  std::vector<SubscriptionSummary> out;
  out.reserve(groups.size());
  for (auto& [group_key, summary] : groups) out.push_back(std::move(summary));
  return out;
}

Expected<std::optional<kelvo::Json>, AppError> ExtensionStateService::get(
    const std::string& extension_id, const std::string& key) const {
  KELVO_TRY(auto connection, store_.conn());
  KELVO_TRY(auto value, rows::get(*connection, extension_id, key));
  return value;
}

Expected<void, AppError> ExtensionStateService::set(const std::string& extension_id,
                                                    const std::string& key,
                                                    const kelvo::Json& value,
                                                    std::int64_t updated_at) {
  {
    KELVO_TRY(auto connection, store_.conn());
    KELVO_TRY(rows::set(*connection, extension_id, key, value, updated_at));
  }
  std::set<ContextRole> roles;
  {
    std::lock_guard lock(subscriptions_mutex_);
    for (const auto& [id, subscription] : subscriptions_) {
      if (subscription.extension_id == extension_id && subscription.key == key) {
        roles.insert(subscription.role);
      }
    }
  }
  if (roles.empty()) return {};
  std::lock_guard lock(emitter_mutex_);
  if (!emitter_) return {};
  for (const auto role : roles) {
    emitter_->emit_state_changed({extension_id, key, value, role});
  }
  return {};
}

Expected<std::size_t, AppError> ExtensionStateService::clear(const std::string& extension_id) {
  std::size_t deleted = 0;
  {
    KELVO_TRY(auto connection, store_.conn());
    KELVO_TRY(deleted, rows::clear(*connection, extension_id));
  }
  std::lock_guard lock(subscriptions_mutex_);
  std::erase_if(subscriptions_,
                [&](const auto& entry) { return entry.second.extension_id == extension_id; });
  return deleted;
}

Expected<std::vector<StateEntry>, AppError> ExtensionStateService::list_all(
    const std::string& extension_id) const {
  KELVO_TRY(auto connection, store_.conn());
  KELVO_TRY(auto entries, rows::get_all(*connection, extension_id));
  return entries;
}

void ExtensionStateService::relay_rpc_reply(RpcReplyPayload payload) {
  std::lock_guard lock(emitter_mutex_);
  if (emitter_) emitter_->emit_rpc_reply(payload);
}

std::int64_t ExtensionStateService::now_millis() const {
  const auto since_epoch = clock_->wall_now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace kelvo::extension_state
