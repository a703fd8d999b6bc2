/*
 * Answers which applications are running by asking a shared Workspace, and derives from that one
 * list whether a given bundle id runs and which bundle ids run. Both derived methods call the
 * virtual running_apps, so they work over whichever implementation the object has and hand its
 * error on to the caller. Nothing is cached here: each call takes a new list.
 */
#include <algorithm>

#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::platform {

namespace {

class WorkspacePresence final : public AppPresenceQuery {
 public:
  explicit WorkspacePresence(std::shared_ptr<Workspace> workspace)
      : workspace_(std::move(workspace)) {}

  kelvo::Expected<std::vector<RunningApp>, kelvo::AppError> running_apps() override {
    std::vector<RunningApp> apps;
    for (auto& app : workspace_->running_applications()) {
      RunningApp running;
      running.pid = app.pid;
      running.name = app.name;
      // An empty bundle id is left unset, so running_keys leaves the app out and is_running does
      // not match it.
      if (!app.bundle_id.empty()) running.bundle_id = std::move(app.bundle_id);
      apps.push_back(std::move(running));
    }
    return apps;
  }

 private:
  std::shared_ptr<Workspace> workspace_;
};

}  // namespace

kelvo::Expected<bool, kelvo::AppError> AppPresenceQuery::is_running(const std::string& bundle_id) {
  auto apps = running_apps();
  if (!apps) return kelvo::Unexpected(std::move(apps).error());
  return std::any_of(apps->begin(), apps->end(),
                     [&](const RunningApp& running) { return running.bundle_id == bundle_id; });
}

kelvo::Expected<std::set<std::string>, kelvo::AppError> AppPresenceQuery::running_keys() {
  auto apps = running_apps();
  if (!apps) return kelvo::Unexpected(std::move(apps).error());
  std::set<std::string> keys;
  for (const auto& app : *apps)
    if (app.bundle_id) keys.insert(*app.bundle_id);
  return keys;
}

std::shared_ptr<AppPresenceQuery> make_workspace_app_presence(
    std::shared_ptr<Workspace> workspace) {
  return std::make_shared<WorkspacePresence>(std::move(workspace));
}

}  // namespace kelvo::platform
