#pragma once
// The "shell" plug-in: runs programs for the front end from an argument
// vector (never a shell command line). Which programs a page may run is the
// permission scopes' business, checked before this is called.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/process.h"

namespace kelvo::host {

class ShellPlugin {
 public:
  // Runs to the end and captures the output (blocking: call it on the
  // blocking pool). A program that cannot be started is an Io error.
  kelvo::Expected<kelvo::platform::ProcessOutput, kelvo::AppError> execute(
      const kelvo::platform::ProcessSpec& spec);

  // Starts a child that outlives the call; answers its pid.
  kelvo::Expected<std::int64_t, kelvo::AppError> spawn(const kelvo::platform::ProcessSpec& spec);
  // Sends SIGKILL to a child started by spawn(); NotFound for other pids.
  kelvo::Expected<void, kelvo::AppError> kill(std::int64_t pid);
  // The exit status of a spawned child once it has ended (and forgets it).
  std::optional<kelvo::platform::ProcessOutput> try_wait(std::int64_t pid);

 private:
  std::mutex mutex_;
  std::map<std::int64_t, kelvo::platform::ChildProcess> children_;
};

}  // namespace kelvo::host
