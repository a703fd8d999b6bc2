#pragma once
// A registry whose event bus records every event bridge_emit sends (with no
// event bridge registered, bridge_emit broadcasts on the bus).

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::testing {

struct RecordedEvents {
  RecordedEvents() {
    state.manage(bus);
    subscription =
        bus->subscribe_window("main", [this](const std::string& e, const kelvo::Json& p) {
          std::lock_guard lock(mutex);
          events.emplace_back(e, p);
        });
  }
  std::vector<std::pair<std::string, kelvo::Json>> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }

  host::ManagedState state;
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
  host::EventSubscription subscription;
  std::mutex mutex;
  std::vector<std::pair<std::string, kelvo::Json>> events;
};

}  // namespace kelvo::testing
