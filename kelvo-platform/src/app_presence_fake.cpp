/*
 * Holds a replaceable list of running apps behind a mutex; running_apps copies it out unless
 * failure() yields an error first.
 */
#include "kelvo/platform/app_presence.h"

namespace kelvo::platform {

kelvo::Expected<std::vector<RunningApp>, kelvo::AppError> FakeAppPresence::running_apps() {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  return apps_;
}

void FakeAppPresence::set_running(std::vector<RunningApp> apps) {
  std::lock_guard lock(mutex_);
  apps_ = std::move(apps);
}

}  // namespace kelvo::platform
