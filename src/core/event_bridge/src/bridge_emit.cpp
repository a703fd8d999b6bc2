/*
 * Routes each event from the core to the pages. bridge_emit drops a payload that cannot be written
 * as JSON, sorts its object keys, then hands it to the managed EventBridge once a page has polled
 * it. Until then, or without a bridge, broadcast sends it through the EventBus and counts it in
 * fallback_events.
 */
#include <algorithm>
#include <atomic>
#include <string>

#include "kelvo/base/json_sorted.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "log_source.h"

namespace kelvo::event_bridge {
namespace {

std::atomic<std::uint64_t> fallback_events{0};

// The JSON library keeps any bytes in a string but cannot write invalid
// UTF-8 out; such a payload would fail at every window, so it fails here.
bool serializable(const kelvo::Json& value) {
  switch (value.type()) {
    case kelvo::Json::value_t::string:
      return utf8::is_valid(value.get_ref<const std::string&>());
    case kelvo::Json::value_t::object:
      for (const auto& [key, item] : value.items())
        if (!utf8::is_valid(key) || !serializable(item)) return false;
      return true;
    case kelvo::Json::value_t::array:
      return std::all_of(value.begin(), value.end(), serializable);
    default:
      return true;
  }
}

void broadcast(const host::ManagedState& app, std::string_view event, const kelvo::Json& payload) {
  // fetch_add returns the count before the addition, so n is 1 for the first event. The warning
  // appears for events 1, 100, 200 and so on, which keeps a long fallback phase from filling the
  // log.
  const auto n = fallback_events.fetch_add(1) + 1;
  if (n == 1 || n % 100 == 0)
    log_warn(kLogSource, "[event_bridge] emit fallback in use (" + std::to_string(n) +
                             " events so far); latest: " + std::string(event));
  try {
    auto bus = app.try_get<host::EventBus>();
    // Thrown only to reach the handler below, so a missing bus is logged like a failed emit and
    // the caller sees neither.
    if (!bus) throw std::runtime_error("no event bus");
    bus->emit(std::string(event), payload);
  } catch (const std::exception& e) {
    log_warn(kLogSource,
             "[event_bridge] fallback app.emit " + std::string(event) + " failed: " + e.what());
  }
}

}  // namespace

namespace detail {
void log_unserializable(std::string_view event, std::string_view reason) {
  log_warn(kLogSource, "[event_bridge] failed to serialize payload for " + std::string(event) +
                           ": " + std::string(reason));
}
}  // namespace detail

void bridge_emit(const host::ManagedState& app, std::string_view event, kelvo::Json payload) {
  if (!serializable(payload)) {
    detail::log_unserializable(event, "invalid UTF-8 in a string");
    return;
  }
  // Sorting comes before the route is chosen, so both routes carry the same key order.
  sort_object_keys(payload);
  auto bridge = app.try_get<EventBridge>();
  if (bridge && bridge->poller_connected()) {
    bridge->deliver(event, payload);
    return;
  }
  broadcast(app, event, payload);
}

std::uint64_t fallback_count() { return fallback_events.load(); }

}  // namespace kelvo::event_bridge
