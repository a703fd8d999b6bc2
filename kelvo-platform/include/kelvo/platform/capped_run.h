#pragma once
// A child run to its end with its output kept up to a cap per stream: the
// reactor writes its input, reads both outputs and reaps it, and the caller
// waits on the outcome alone, holding no reader thread and polling nothing.
// Standard output past its cap stops the child's group at once; standard
// error past its cap is read and dropped, so a chatty child never blocks.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"
#include "kelvo/platform/process_reactor.h"

namespace kelvo::platform {

struct CappedRunSpec {
  std::string program;  // a path, executed as it is
  std::vector<std::string> args;
  std::optional<std::string> input;  // unset: standard input is the null device
  std::size_t stdout_cap = 0;
  std::size_t stderr_cap = 0;
  // A child still running this long after its start has its group killed.
  std::chrono::nanoseconds deadline{std::chrono::seconds(300)};
};

struct CappedRun {
  std::string stdout_bytes;  // at most stdout_cap bytes
  std::string stderr_bytes;  // at most stderr_cap bytes
  ChildExit exit;
  bool stdout_overflowed = false;  // more than stdout_cap bytes came: the child was killed
  bool timed_out = false;          // the deadline passed: the child was killed
};

// Blocks until the child has ended and been reaped. Fails only when the child
// cannot be started (the reactor's error).
Expected<CappedRun, PlatformError> run_capped(ProcessReactor& reactor, const CappedRunSpec& spec);

}  // namespace kelvo::platform
