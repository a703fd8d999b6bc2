#pragma once
// A state a step needs and the builder did not register is a bug in the
// build order, not a condition to recover from: the process ends.

#include <cstdlib>
#include <memory>
#include <string>

#include "kelvo/base/log.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::bootstrap {

inline constexpr std::string_view kBootstrapLogSource = "kelvo::bootstrap";

template <class T>
std::shared_ptr<T> required_state(const host::ManagedState& state, const char* name) {
  auto found = state.try_get<T>();
  if (!found) {
    kelvo::log_error(kBootstrapLogSource,
                     std::string("[bootstrap] managed state missing: ") + name);
    std::abort();
  }
  return found;
}

}  // namespace kelvo::bootstrap
