/*
 * An appearance source switched by hand: switch_to() stores the new value and then calls the
 * registered listeners on the caller's thread. The value and the listener table have separate
 * mutexes.
 */
#include <vector>

#include "kelvo/platform/system_appearance.h"

namespace kelvo::platform {

std::optional<bool> FakeSystemAppearance::dark() const {
  std::lock_guard lock(mutex_);
  return dark_;
}

std::shared_ptr<void> FakeSystemAppearance::on_change(std::function<void()> listener) {
  std::lock_guard lock(listeners_->mutex);
  const int id = listeners_->next_id++;
  listeners_->by_id.emplace(id, std::make_shared<std::function<void()>>(std::move(listener)));
  std::weak_ptr<Listeners> weak = listeners_;
  // The pointer is null, but its deleter still runs when the last copy goes, and that
  // unsubscribes. The weak reference lets a subscription outlive the source.
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto listeners = weak.lock()) {
      std::lock_guard lock(listeners->mutex);
      listeners->by_id.erase(id);
    }
  });
}

void FakeSystemAppearance::switch_to(std::optional<bool> dark) {
  {
    std::lock_guard lock(mutex_);
    dark_ = dark;
  }
  // Listeners are copied under the lock and called outside it, so one may subscribe, unsubscribe
  // or read dark(), which already gives the new value. They run even if the value did not change.
  std::vector<std::shared_ptr<std::function<void()>>> listeners;
  {
    std::lock_guard lock(listeners_->mutex);
    for (const auto& [id, listener] : listeners_->by_id) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) (*listener)();
}

}  // namespace kelvo::platform
