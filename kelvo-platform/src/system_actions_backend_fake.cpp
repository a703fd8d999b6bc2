#include "kelvo/platform/system_actions_backend.h"

namespace kelvo::platform {

kelvo::Expected<void, kelvo::AppError> FakeSystemActionsBackend::perform(SystemAction action) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  performed_.push_back(action);
  return {};
}

std::vector<SystemAction> FakeSystemActionsBackend::performed() const {
  std::lock_guard lock(mutex_);
  return performed_;
}

}  // namespace kelvo::platform
