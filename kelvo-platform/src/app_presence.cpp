#include <algorithm>

#include "kelvo/platform/app_presence.h"

namespace kelvo::platform {

kelvo::Expected<bool, kelvo::AppError> AppPresenceQuery::is_running(const std::string& app) {
  auto apps = running_apps();
  if (!apps) return kelvo::Unexpected(std::move(apps).error());
  return std::any_of(apps->begin(), apps->end(), [&](const RunningApp& running) {
    return running.name == app ||
           (!running.executable.empty() &&
            (running.executable == app || running.executable.filename() == app));
  });
}

}  // namespace kelvo::platform
