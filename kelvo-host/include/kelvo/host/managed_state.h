#pragma once
// Shared service objects looked up by type: what commands and start-up steps
// use to find their collaborators. Thread-safe.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace kelvo::host {

class ManagedState {
 public:
  // Registers `value` as the state of type T. Answers false, and keeps the
  // existing one, when a state of that type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered state of type T, or null when none is.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace kelvo::host
