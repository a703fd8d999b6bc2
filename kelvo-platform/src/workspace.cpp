#include <unistd.h>

#include "kelvo/platform/workspace.h"

namespace kelvo::platform {

bool Workspace::is_app_running(const std::string& bundle_id) {
  for (const auto& app : running_applications())
    if (app.bundle_id == bundle_id) return true;
  return false;
}

std::optional<pid_t> Workspace::get_frontmost_app_pid() {
  auto app = frontmost_application();
  if (!app || app->pid <= 0) return std::nullopt;
  return app->pid;
}

std::optional<FrontmostMetadata> Workspace::get_frontmost_application_metadata() {
  auto app = frontmost_application();
  if (!app) return std::nullopt;
  return FrontmostMetadata{app->name, app->bundle_id, app->path, {}};
}

std::vector<RunningApplication> FakeWorkspace::running_applications() {
  std::lock_guard lock(mutex_);
  return running_;
}

std::optional<RunningApplication> FakeWorkspace::frontmost_application() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

bool FakeWorkspace::activate_running_app(const std::string& bundle_id) {
  std::lock_guard lock(mutex_);
  for (const auto& app : running_) {
    if (app.bundle_id != bundle_id) continue;
    activated_.push_back(bundle_id);
    return true;
  }
  return false;
}

void FakeWorkspace::set_own_window_focused(bool focused) {
  std::lock_guard lock(mutex_);
  own_window_focused_ = focused;
}

void FakeWorkspace::set_running(std::vector<RunningApplication> apps) {
  std::lock_guard lock(mutex_);
  running_ = std::move(apps);
}

void FakeWorkspace::set_frontmost(std::optional<RunningApplication> app) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(app);
}

std::vector<std::string> FakeWorkspace::activated() const {
  std::lock_guard lock(mutex_);
  return activated_;
}

bool FakeWorkspace::own_window_focused() const {
  std::lock_guard lock(mutex_);
  return own_window_focused_;
}

}  // namespace kelvo::platform
