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
};

struct ProcessOutput {
  // The exit code, or, when a signal ended the child, 128 + the signal number.
  int exit_code = 0;
  std::optional<int> signal;
  std::string stdout_text;
  std::string stderr_text;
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
  friend kelvo::Expected<ChildProcess, std::string> spawn(const ProcessSpec& spec);
  friend kelvo::Expected<ProcessOutput, std::string> run(const ProcessSpec& spec);
  ChildProcess(pid_t pid, bool group) : pid_(pid), group_(group) {}
  void reap();
  pid_t pid_ = -1;
  bool group_ = false;
  std::optional<ProcessOutput> finished_;
};

// Starts the child with stdout and stderr inherited. Fails (with the
// reason) when the program cannot be started.
kelvo::Expected<ChildProcess, std::string> spawn(const ProcessSpec& spec);

// Runs the child to its end, capturing stdout and stderr. Fails when the
// program cannot be started; a non-zero exit is an output, not a failure.
kelvo::Expected<ProcessOutput, std::string> run(const ProcessSpec& spec);

}  // namespace kelvo::platform
