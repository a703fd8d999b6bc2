#pragma once
// Named events with JSON payloads, from the core to the pages of the windows
// and to core listeners.
//
// Delivery is synchronous, on the emitting thread, with no lock held: a
// subscriber that must not block the emitter (the socket gateway) queues.
// Every emit also reaches the core listeners of that event name, whatever
// its target. Emitting to a window nobody subscribes to is not an error.
//
// Subscribers that fall behind hold the bus's backpressure; producers that
// can wait ask it after each event (backpressure.h).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::host {

class Backpressure;

// Receives (event name, payload).
using EventCallback = std::function<void(const std::string& event, const kelvo::Json& payload)>;
// Keeps a subscription alive; dropping it unsubscribes.
using EventSubscription = std::shared_ptr<void>;

class EventBus {
 public:
  EventBus();

  // To every window's subscribers, and the core listeners.
  void emit(const std::string& event, const kelvo::Json& payload);
  // To the subscribers of the window with that label, and the core listeners.
  void emit_to(const std::string& window_label, const std::string& event,
               const kelvo::Json& payload);
  // The two halves of emit_to, for a sender that addresses several windows
  // one by one and must reach the core listeners once.
  void emit_to_window_only(const std::string& window_label, const std::string& event,
                           const kelvo::Json& payload);
  void notify_listeners(const std::string& event, const kelvo::Json& payload);

  // A window's page (or the socket connection acting for it) receives the
  // events emitted to that window and to all windows.
  EventSubscription subscribe_window(const std::string& window_label, EventCallback callback);
  // A core listener of one event name.
  EventSubscription listen(const std::string& event, EventCallback callback);

  const std::shared_ptr<Backpressure>& backpressure() const { return backpressure_; }

 private:
  struct Subscriber {
    std::string key;  // window label or event name
    EventCallback callback;
  };
  using Table = std::vector<std::weak_ptr<Subscriber>>;
  EventSubscription add(Table& table, std::string key, EventCallback callback);
  std::vector<std::shared_ptr<Subscriber>> matching(const Table& table,
                                                    const std::string* key) const;

  mutable std::mutex mutex_;
  Table window_subscribers_;
  Table core_listeners_;
  std::shared_ptr<Backpressure> backpressure_;
};

}  // namespace kelvo::host
