#pragma once
// What the application manages before any area installs (its window registry,
// main loop, timers, event bus, stores, platform services): an install that
// needs one and finds none is a bug in the build order, which ends start-up
// like a state registered twice.

#include <memory>
#include <stdexcept>
#include <string>

#include "kelvo/host/managed_state.h"

namespace kelvo::host {

template <class T>
std::shared_ptr<T> host_state(const ManagedState& registry, const char* name) {
  auto found = registry.try_get<T>();
  if (!found) throw std::logic_error(std::string("the application manages no ") + name);
  return found;
}

}  // namespace kelvo::host
