#pragma once
// Which applications are running. Linux: the processes under /proc (their
// command name and executable), restricted to those of our own user.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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
};

class AppPresenceQuery {
 public:
  virtual ~AppPresenceQuery() = default;
  virtual kelvo::Expected<std::vector<RunningApp>, kelvo::AppError> running_apps() = 0;
  // `app` matches a running app's name or its executable's path or file name.
  kelvo::Expected<bool, kelvo::AppError> is_running(const std::string& app);
};

// `proc_root` is "/proc" except in tests.
std::shared_ptr<AppPresenceQuery> make_linux_app_presence(
    std::filesystem::path proc_root = "/proc");

class FakeAppPresence final : public AppPresenceQuery, public FakeFailure {
 public:
  kelvo::Expected<std::vector<RunningApp>, kelvo::AppError> running_apps() override;
  void set_running(std::vector<RunningApp> apps);

 private:
  std::mutex mutex_;
  std::vector<RunningApp> apps_;
};

}  // namespace kelvo::platform
