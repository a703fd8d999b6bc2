/*
 * An in-memory backend that carries nothing out: run() just records the action, and one mutex
 * guards both that record and the settable list of supported actions.
 */
#include "kelvo/platform/system_actions_backend.h"

namespace kelvo::platform {

std::vector<SystemAction> FakeSystemActionsBackend::supported() {
  std::lock_guard lock(mutex_);
  return supported_;
}

kelvo::Expected<void, kelvo::AppError> FakeSystemActionsBackend::run(SystemAction action) {
  std::lock_guard lock(mutex_);
  // failure() is called with mutex_ held. A failed run returns before the push, so performed()
  // lists successes alone, in call order.
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  performed_.push_back(action);
  return {};
}

void FakeSystemActionsBackend::set_supported(std::vector<SystemAction> actions) {
  std::lock_guard lock(mutex_);
  supported_ = std::move(actions);
}

std::vector<SystemAction> FakeSystemActionsBackend::performed() const {
  std::lock_guard lock(mutex_);
  return performed_;
}

}  // namespace kelvo::platform
