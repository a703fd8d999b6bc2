#pragma once
// Shared service objects looked up by type: what commands and start-up steps
// use to find their collaborators, and what each area's install fills.
// Thread-safe.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace kelvo::host {

class ManagedState {
 public:
  ManagedState() = default;
  // The states go after the registry is empty, so one that still looks
  // others up while it comes down (a thread it joins) finds none.
  ~ManagedState() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> leaving;
    {
      std::lock_guard lock(mutex_);
      leaving.swap(states_);
    }
  }
  ManagedState(const ManagedState&) = delete;
  ManagedState& operator=(const ManagedState&) = delete;

  // Registers `value` as the state of type T. A second registration of a type
  // is a bug in the build order: std::logic_error, which ends start-up.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (!states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second)
      throw std::logic_error(std::string("managed state registered twice: ") + typeid(T).name());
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
