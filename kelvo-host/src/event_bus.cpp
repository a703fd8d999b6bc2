/*
 * Delivers events to two tables of subscribers: windows, keyed by label, and core listeners, keyed
 * by event name. The tables hold weak references, so a subscription lasts as long as the handle
 * its caller keeps. Each delivery first collects the matching subscribers under the lock and then
 * calls them without it, so a callback may subscribe or emit again.
 */
#include "kelvo/host/event_bus.h"

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/host/backpressure.h"

namespace kelvo::host {

EventBus::EventBus() : backpressure_(std::make_shared<Backpressure>()) {}

EventSubscription EventBus::add(Table& table, std::string key, EventCallback callback) {
  auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(key), std::move(callback)});
  std::lock_guard lock(mutex_);
  // Dropping a handle does not touch the table; dead entries are cleared here, when the next
  // subscriber is added.
  std::erase_if(table, [](const auto& weak) { return weak.expired(); });
  table.push_back(subscriber);
  return subscriber;
}

// The strong references returned keep subscribers alive through the delivery, so a callback may
// still run shortly after its handle was dropped. A null key matches everyone.
std::vector<std::shared_ptr<EventBus::Subscriber>> EventBus::matching(
    const Table& table, const std::string* key) const {
  std::vector<std::shared_ptr<Subscriber>> result;
  std::lock_guard lock(mutex_);
  for (const auto& weak : table) {
    auto subscriber = weak.lock();
    if (subscriber && (key == nullptr || subscriber->key == *key))
      result.push_back(std::move(subscriber));
  }
  return result;
}

void EventBus::emit(const std::string& event, const kelvo::Json& payload) {
  for (const auto& subscriber : matching(window_subscribers_, nullptr))
    subscriber->callback(event, payload);
  // Listeners are looked up after the window callbacks have run, so one added by such a callback
  // already receives this event.
  for (const auto& listener : matching(core_listeners_, &event)) listener->callback(event, payload);
}

void EventBus::emit_to(const std::string& window_label, const std::string& event,
                       const kelvo::Json& payload) {
  emit_to_window_only(window_label, event, payload);
  notify_listeners(event, payload);
}

void EventBus::emit_to_window_only(const std::string& window_label, const std::string& event,
                                   const kelvo::Json& payload) {
  for (const auto& subscriber : matching(window_subscribers_, &window_label))
    subscriber->callback(event, payload);
}

void EventBus::notify_listeners(const std::string& event, const kelvo::Json& payload) {
  for (const auto& listener : matching(core_listeners_, &event)) listener->callback(event, payload);
}

EventSubscription EventBus::subscribe_window(const std::string& window_label,
                                             EventCallback callback) {
  return add(window_subscribers_, window_label, std::move(callback));
}

EventSubscription EventBus::listen(const std::string& event, EventCallback callback) {
  return add(core_listeners_, event, std::move(callback));
}

}  // namespace kelvo::host
