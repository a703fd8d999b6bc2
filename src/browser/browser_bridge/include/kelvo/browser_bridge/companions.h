#pragma once
// The live companion connections: which browser builds have one, requests
// carried to them and their answers back, the last tab list each reported,
// the browser whose window had the focus last, and the browser events for
// subscribed extensions.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/browser_types/records.h"
#include "kelvo/event_bridge/event_hub.h"

namespace kelvo::host {
class TimerService;
template <class T>
class BoundedQueue;
template <class T>
class OneShotSlot;
}  // namespace kelvo::host

namespace kelvo::browser_bridge {

using browser_types::BrowserKey;
using browser_types::PageSnapshot;
using browser_types::Tab;

// Requests waiting for the companion to read them, per connection.
inline constexpr std::size_t kOutboundRoom = 32;

enum class BrowserEventKind { TabsChanged, PageChanged };

struct BrowserEvent {
  BrowserEventKind kind = BrowserEventKind::TabsChanged;
  BrowserKey browser;
  std::vector<Tab> tabs;             // tabs-changed
  std::string tab_id;                // page-changed
  std::optional<PageSnapshot> page;  // page-changed
};

inline BrowserEventKind kind_of(const BrowserEvent& event) { return event.kind; }
// {"type":"tabs-changed","browser":…,"tabs":[…]} or
// {"type":"page-changed","browser":…,"tabId":…,"page":…}
void to_json(kelvo::Json& out, const BrowserEvent& event);

using BrowserEventHub = event_bridge::EventHub<BrowserEvent, BrowserEventKind>;

// A companion's answer: its result, or the failure text.
using Outcome = Expected<kelvo::Json, std::string>;

// One admitted connection. The socket side reads `outbound` and, once it is
// closed, sends the close frame `close_frame` names, if any.
class Connection {
 public:
  struct CloseFrame {
    std::uint16_t code;
    std::string reason;
  };

  Connection();
  ~Connection();

  const std::shared_ptr<host::BoundedQueue<std::string>>& outbound() const { return outbound_; }
  // Ends the connection: no more requests go out, waiting ones fail with
  // "connection closed", and the socket is closed with `frame`.
  void retire(CloseFrame frame);
  bool retired() const;
  std::optional<CloseFrame> close_frame() const;

  void add_pending(const std::string& id, std::shared_ptr<host::OneShotSlot<Outcome>> slot);
  std::shared_ptr<host::OneShotSlot<Outcome>> take_pending(const std::string& id);
  std::size_t pending_count() const;

 private:
  std::shared_ptr<host::BoundedQueue<std::string>> outbound_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<host::OneShotSlot<Outcome>>> pending_;
  std::optional<CloseFrame> close_frame_;
};

class CompanionRegistry {
 public:
  explicit CompanionRegistry(host::TimerService& timers) : timers_(timers) {}

  // A connection already there for the key is retired (closed with 1000).
  void register_connection(const BrowserKey& key, std::shared_ptr<Connection> connection);
  // Retires the key's connection with `frame` and fails its waiting requests.
  void unregister(const BrowserKey& key,
                  Connection::CloseFrame frame = {1000, "connection closed"});
  // Unregisters the key only while `connection` is the one it holds.
  void unregister_if_current(const BrowserKey& key, const Connection* connection);
  // The keys with a connection, earliest connection first.
  std::vector<BrowserKey> list_connected() const;

  // Sends one request and waits for its answer; the wait for room in the
  // outbound queue counts in the time-out.
  boost::asio::awaitable<Outcome> send_req(BrowserKey key, std::string method, kelvo::Json params,
                                           std::chrono::nanoseconds timeout);
  Expected<void, std::string> deliver_response(const std::string& id, Outcome outcome);

  std::size_t owned_requests() const;

 private:
  void forget_request(const std::string& id, const std::shared_ptr<Connection>& connection);

  host::TimerService& timers_;
  mutable std::mutex connections_mutex_;
  std::vector<std::pair<BrowserKey, std::shared_ptr<Connection>>> connections_;
  mutable std::mutex owners_mutex_;
  std::map<std::string, BrowserKey> request_owners_;
};

class TabSnapshotCache {
 public:
  void set(const BrowserKey& key, std::vector<Tab> tabs);
  std::vector<Tab> get(const BrowserKey& key) const;
  std::optional<Tab> active_tab(const BrowserKey& key) const;
  // Every browser's tabs, browsers in the order they first reported.
  std::vector<Tab> list_all() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::pair<BrowserKey, std::vector<Tab>>> by_browser_;
};

class LastActiveBrowser {
 public:
  void set(const BrowserKey& key) {
    std::unique_lock lock(mutex_);
    key_ = key;
  }
  std::optional<BrowserKey> get() const {
    std::shared_lock lock(mutex_);
    return key_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<BrowserKey> key_;
};

}  // namespace kelvo::browser_bridge
