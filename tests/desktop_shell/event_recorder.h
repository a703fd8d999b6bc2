#pragma once
// A registry whose event bus records every event bridge_emit sends (with no
// event bridge registered, bridge_emit broadcasts on the bus).

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::testing {

struct RecordedEvents {
  RecordedEvents() {
    state.manage(bus);
    subscription =
        bus->subscribe_window("main", [this](const std::string& e, const nlohmann::json& p) {
          std::lock_guard lock(mutex);
          events.emplace_back(e, p);
        });
  }
  std::vector<std::pair<std::string, nlohmann::json>> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }

  host::ManagedState state;
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
  host::EventSubscription subscription;
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

}  // namespace kelvo::testing
