/*
 * Records dock requests in memory, keeping the last activation policy and counting icon and
 * activation calls, with one mutex over all three values so that requests and queries can come
 * from different threads.
 */
#include "kelvo/platform/dock.h"

namespace kelvo::platform {

void InMemoryDock::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
}

void InMemoryDock::set_dock_icon_image() {
  std::lock_guard lock(mutex_);
  ++icon_images_;
}

void InMemoryDock::activate_app() {
  std::lock_guard lock(mutex_);
  ++activations_;
}

ActivationPolicy InMemoryDock::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

std::size_t InMemoryDock::icon_images_set() const {
  std::lock_guard lock(mutex_);
  return icon_images_;
}

std::size_t InMemoryDock::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

}  // namespace kelvo::platform
