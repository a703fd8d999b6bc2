#pragma once
// Listeners held weakly: the handle given to the subscriber owns the
// callback, so dropping the handle unsubscribes. Calls are made on a copy,
// with no lock held, so a listener may subscribe or unsubscribe.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvo::host {

template <class Callback>
class ListenerList {
 public:
  std::shared_ptr<void> add(Callback callback) {
    auto owned = std::make_shared<Callback>(std::move(callback));
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    listeners_.push_back(owned);
    return owned;
  }

  std::vector<std::shared_ptr<Callback>> live() const {
    std::vector<std::shared_ptr<Callback>> result;
    std::lock_guard lock(mutex_);
    for (const auto& weak : listeners_) {
      if (auto strong = weak.lock()) result.push_back(std::move(strong));
    }
    return result;
  }

  template <class... Args>
  void call(Args&&... args) const {
    for (const auto& listener : live()) (*listener)(args...);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Callback>> listeners_;
};

}  // namespace kelvo::host
