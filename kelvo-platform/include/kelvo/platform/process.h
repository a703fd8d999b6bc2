#pragma once
// Child processes started from an argument vector: the program is looked up
// on PATH when it has no slash, and no shell ever sees the arguments.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

struct ProcessSpec {
  static ProcessSpec of(std::string program, std::vector<std::string> args = {}) {
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    return spec;
  }

  std::string program;
  std::vector<std::string> args;                     // without the program itself
  std::optional<std::filesystem::path> working_dir;  // unset: ours
  std::map<std::string, std::string> extra_env;      // added to (or replacing in) our environment
  std::optional<std::string> stdin_data;             // unset: stdin is /dev/null
  // Starts the child as the leader of a new process group, so that signals
  // (and the kill when a ChildProcess is dropped) reach its own children too.
  bool own_process_group = false;
  // run() only: the most bytes kept of each of stdout and stderr (0: no
  // limit); the rest is read and dropped, and the output says so.
  std::size_t output_cap = 0;
  // run() only: a child still running this long after its start is killed
  // (its group with own_process_group), and the output says so.
  std::optional<std::chrono::nanoseconds> deadline;
};

struct ProcessOutput {
  // The exit code, or, when a signal ended the child, 128 + the signal number.
  int exit_code = 0;
  std::optional<int> signal;
  std::string stdout_text;
  std::string stderr_text;
  bool stdout_truncated = false;  // output_cap was hit
  bool stderr_truncated = false;
  bool timed_out = false;  // the deadline was hit
};

// A running child. Dropping it kills (SIGKILL) and reaps a child that still runs.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Sends a signal (default SIGTERM); false when the child has been reaped.
  bool signal(int signal_number);
  // Blocks until the child ends; its output is not captured (see run()).
  ProcessOutput wait();
  // The exit status when it has ended, without blocking.
  std::optional<ProcessOutput> try_wait();

 private:
  friend kelvo::Expected<ChildProcess, PlatformError> spawn(const ProcessSpec& spec);
  friend kelvo::Expected<ProcessOutput, PlatformError> run(const ProcessSpec& spec);
  ChildProcess(pid_t pid, bool group) : pid_(pid), group_(group) {}
  void reap();
  pid_t pid_ = -1;
  bool group_ = false;
  std::optional<ProcessOutput> finished_;
};

// Starts the child with stdout and stderr inherited. Fails (InvalidInput
// without a program, else OsApi with the reason) when it cannot be started.
kelvo::Expected<ChildProcess, PlatformError> spawn(const ProcessSpec& spec);

// Runs the child to its end, capturing stdout and stderr. Fails when the
// program cannot be started; a non-zero exit is an output, not a failure.
kelvo::Expected<ProcessOutput, PlatformError> run(const ProcessSpec& spec);

// Captured output of run_with_timeout stops here; the rest is read and dropped.
inline constexpr std::size_t kTimedOutputCap = std::size_t{16} << 20;

// Runs the child in its own process group with stdout piped, stderr to
// /dev/null and stdin inherited (`stdin_data` is not used), and answers its
// output when it closes stdout within `limit`; empty text when the output is
// not valid UTF-8. It never waits beyond `limit`: after the output closes the
// child gets what is left of it to exit, then its group is killed and
// reaped. Nothing when it cannot start or its output stays open past the
// limit (it is killed then too). The exit status is not looked at.
std::optional<std::string> run_with_timeout(const ProcessSpec& spec,
                                            std::chrono::nanoseconds limit);

}  // namespace kelvo::platform
