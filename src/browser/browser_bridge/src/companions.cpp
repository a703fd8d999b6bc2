#include "kelvo/browser_bridge/companions.h"

#include <algorithm>

#include "kelvo/base/uuid.h"
#include "kelvo/host/bounded_queue.h"
#include "kelvo/host/one_shot_slot.h"
#include "protocol.h"

namespace kelvo::browser_bridge {

// Kept by hand: a tagged union whose "type" and keys follow its kind.
void to_json(kelvo::Json& out, const BrowserEvent& event) {
  out = kelvo::Json::object();
  if (event.kind == BrowserEventKind::TabsChanged) {
    out["type"] = "tabs-changed";
    out["browser"] = event.browser;
    out["tabs"] = event.tabs;
  } else {
    out["type"] = "page-changed";
    out["browser"] = event.browser;
    out["tabId"] = event.tab_id;
    out["page"] = event.page ? kelvo::Json(*event.page) : kelvo::Json();
  }
}

Connection::Connection()
    : outbound_(std::make_shared<host::BoundedQueue<std::string>>(kOutboundRoom)) {}

Connection::~Connection() { outbound_->close(); }

void Connection::retire(CloseFrame frame) {
  std::map<std::string, std::shared_ptr<host::OneShotSlot<Outcome>>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (close_frame_) return;
    close_frame_ = std::move(frame);
    waiting.swap(pending_);
  }
  outbound_->close();
  for (auto& [id, slot] : waiting) slot->fill(Unexpected(std::string("connection closed")));
}

bool Connection::retired() const {
  std::lock_guard lock(mutex_);
  return close_frame_.has_value();
}

std::optional<Connection::CloseFrame> Connection::close_frame() const {
  std::lock_guard lock(mutex_);
  return close_frame_;
}

void Connection::add_pending(const std::string& id,
                             std::shared_ptr<host::OneShotSlot<Outcome>> slot) {
  std::lock_guard lock(mutex_);
  if (close_frame_) {
    slot->fill(Unexpected(std::string("connection closed")));
    return;
  }
  pending_[id] = std::move(slot);
}

std::shared_ptr<host::OneShotSlot<Outcome>> Connection::take_pending(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(id);
  if (found == pending_.end()) return nullptr;
  auto slot = std::move(found->second);
  pending_.erase(found);
  return slot;
}

std::size_t Connection::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void CompanionRegistry::register_connection(const BrowserKey& key,
                                            std::shared_ptr<Connection> connection) {
  std::shared_ptr<Connection> replaced;
  {
    std::lock_guard lock(connections_mutex_);
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [&](const auto& item) { return item.first == key; });
    if (found != connections_.end()) {
      replaced = std::move(found->second);
      connections_.erase(found);
    }
    connections_.emplace_back(key, std::move(connection));
  }
  // The older socket is closed, so its events stop counting for the key.
  if (replaced) replaced->retire({1000, "replaced by a newer connection"});
}

void CompanionRegistry::unregister(const BrowserKey& key, Connection::CloseFrame frame) {
  std::shared_ptr<Connection> removed;
  {
    std::lock_guard lock(connections_mutex_);
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [&](const auto& item) { return item.first == key; });
    if (found != connections_.end()) {
      removed = std::move(found->second);
      connections_.erase(found);
    }
  }
  if (removed) removed->retire(std::move(frame));
  std::lock_guard lock(owners_mutex_);
  std::erase_if(request_owners_, [&](const auto& item) { return item.second == key; });
}

void CompanionRegistry::unregister_if_current(const BrowserKey& key, const Connection* connection) {
  {
    std::lock_guard lock(connections_mutex_);
    const auto found = std::find_if(
        connections_.begin(), connections_.end(),
        [&](const auto& item) { return item.first == key && item.second.get() == connection; });
    if (found == connections_.end()) return;
  }
  unregister(key);
}

std::vector<BrowserKey> CompanionRegistry::list_connected() const {
  std::lock_guard lock(connections_mutex_);
  std::vector<BrowserKey> keys;
  keys.reserve(connections_.size());
  for (const auto& [key, connection] : connections_) keys.push_back(key);
  return keys;
}

std::size_t CompanionRegistry::owned_requests() const {
  std::lock_guard lock(owners_mutex_);
  return request_owners_.size();
}

void CompanionRegistry::forget_request(const std::string& id,
                                       const std::shared_ptr<Connection>& connection) {
  connection->take_pending(id);
  std::lock_guard lock(owners_mutex_);
  request_owners_.erase(id);
}

boost::asio::awaitable<Outcome> CompanionRegistry::send_req(BrowserKey key, std::string method,
                                                            kelvo::Json params,
                                                            std::chrono::nanoseconds timeout) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(connections_mutex_);
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [&](const auto& item) { return item.first == key; });
    if (found != connections_.end()) connection = found->second;
  }
  if (!connection) co_return Unexpected("no connection for " + browser_types::debug_form(key));

  const std::string id = new_uuid_v4();
  auto slot = std::make_shared<host::OneShotSlot<Outcome>>();
  connection->add_pending(id, slot);
  {
    std::lock_guard lock(owners_mutex_);
    request_owners_[id] = key;
  }
  const auto started = timers_.clock().now();
  auto pushing =
      host::await_push(connection->outbound(), write_request(id, method, params), timers_, timeout);
  const host::PushResult pushed = co_await std::move(pushing);
  if (pushed != host::PushResult::Pushed) {
    forget_request(id, connection);
    if (pushed == host::PushResult::Closed)
      co_return Unexpected(std::string("send failed: channel closed"));
    co_return Unexpected("RPC timeout for id " + id);
  }
  const auto spent = timers_.clock().now() - started;
  const auto left = timeout == std::chrono::nanoseconds::max()
                        ? timeout
                        : std::max(std::chrono::nanoseconds::zero(), timeout - spent);
  auto waiting = host::await_slot(slot, timers_, left);
  auto outcome = co_await std::move(waiting);
  if (auto* answer = std::get_if<Outcome>(&outcome)) co_return std::move(*answer);
  forget_request(id, connection);
  if (std::get<host::SlotFailure>(outcome) == host::SlotFailure::Dropped)
    co_return Unexpected(std::string("response channel dropped"));
  co_return Unexpected("RPC timeout for id " + id);
}

Expected<void, std::string> CompanionRegistry::deliver_response(const std::string& id,
                                                                Outcome outcome) {
  BrowserKey key;
  {
    std::lock_guard lock(owners_mutex_);
    const auto found = request_owners_.find(id);
    if (found == request_owners_.end()) return Unexpected("unknown request id: " + id);
    key = std::move(found->second);
    request_owners_.erase(found);
  }
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(connections_mutex_);
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [&](const auto& item) { return item.first == key; });
    if (found != connections_.end()) connection = found->second;
  }
  if (!connection) return Unexpected("connection " + browser_types::debug_form(key) + " gone");
  auto slot = connection->take_pending(id);
  if (!slot) return Unexpected("no waiter for id " + id);
  slot->fill(std::move(outcome));
  return {};
}

void TabSnapshotCache::set(const BrowserKey& key, std::vector<Tab> tabs) {
  std::unique_lock lock(mutex_);
  for (auto& [known, list] : by_browser_) {
    if (known == key) {
      list = std::move(tabs);
      return;
    }
  }
  by_browser_.emplace_back(key, std::move(tabs));
}

std::vector<Tab> TabSnapshotCache::get(const BrowserKey& key) const {
  std::shared_lock lock(mutex_);
  for (const auto& [known, list] : by_browser_)
    if (known == key) return list;
  return {};
}

std::optional<Tab> TabSnapshotCache::active_tab(const BrowserKey& key) const {
  std::shared_lock lock(mutex_);
  for (const auto& [known, list] : by_browser_) {
    if (!(known == key)) continue;
    for (const auto& tab : list)
      if (tab.is_active) return tab;
  }
  return std::nullopt;
}

std::vector<Tab> TabSnapshotCache::list_all() const {
  std::shared_lock lock(mutex_);
  std::vector<Tab> all;
  for (const auto& [known, list] : by_browser_) all.insert(all.end(), list.begin(), list.end());
  return all;
}

}  // namespace kelvo::browser_bridge
