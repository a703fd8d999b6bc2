#pragma once
// Which applications are running. Linux: the processes under /proc (their
// command name and executable), restricted to those of our own user; or the
// workspace's applications, whose bundle ids are their desktop-file ids.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

struct RunningApp {
  pid_t pid = 0;
  std::string name;                  // the process's command name
  std::filesystem::path executable;  // empty when it cannot be read
  std::optional<std::string> bundle_id;
};

class Workspace;

class AppPresenceQuery {
 public:
  virtual ~AppPresenceQuery() = default;
  virtual kelvo::Expected<std::vector<RunningApp>, kelvo::AppError> running_apps() = 0;
  // An application with exactly this bundle id runs (byte for byte).
  kelvo::Expected<bool, kelvo::AppError> is_running(const std::string& bundle_id);
  // The bundle ids of the running applications that have one.
  kelvo::Expected<std::set<std::string>, kelvo::AppError> running_keys();
};

// `proc_root` is "/proc" except in tests.
std::shared_ptr<AppPresenceQuery> make_linux_app_presence(
    std::filesystem::path proc_root = "/proc");

// Over the workspace's running applications, read afresh on every call.
std::shared_ptr<AppPresenceQuery> make_workspace_app_presence(std::shared_ptr<Workspace> workspace);

class FakeAppPresence final : public AppPresenceQuery, public FakeFailure {
 public:
  kelvo::Expected<std::vector<RunningApp>, kelvo::AppError> running_apps() override;
  void set_running(std::vector<RunningApp> apps);

 private:
  std::mutex mutex_;
  std::vector<RunningApp> apps_;
};

}  // namespace kelvo::platform
