#pragma once
// The real `kelvo` and `kelvo-ipc` binaries run as child processes under a
// temp home whose XDG directories they use.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::host {
class IpcSocketClient;
}

namespace kelvo::process_testing {

struct Finished {
  int exit_code = -1;  // 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

// A child with its standard input, output and error on pipes; or its error
// appended to `error_file`, for a child that writes more than anyone reads.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env,
        const std::optional<std::filesystem::path>& error_file = std::nullopt);
  ~Child();  // kills a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void write_input(const std::string& data);
  void close_input();
  // The next line of standard output, or nothing when it ends or `timeout` passes.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void signal(int number);
  // False once it has ended (then reaped: wait() answers how).
  bool running();
  // Waits for the end (killing it after `timeout`), collecting what is left of its output.
  Finished wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_;
  bool reaped_ = false;
  std::optional<int> status_;  // set by running() when it found the child ended
};

class KelvoHome {
 public:
  KelvoHome();
  ~KelvoHome();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "data" / "org.kelvo"; }
  std::filesystem::path runtime_dir() const { return root_ / "run" / "org.kelvo"; }
  std::filesystem::path socket() const { return runtime_dir() / "ipc.sock"; }
  // The environment of a child: ours with HOME and the XDG directories moved here.
  std::vector<std::string> env() const;

  std::unique_ptr<Child> start_kelvo(const std::vector<std::string>& args = {}) const;
  // kelvo cut off from the machine: in PID and network namespaces of its own where
  // they can be made (as root), without the desktop's display and session bus, its
  // standard error appended to `error_file`.
  std::unique_ptr<Child> start_sandboxed_kelvo(const std::filesystem::path& error_file) const;
  // Runs to the end (for kelvo-ipc and second launches).
  Finished run(const std::string& binary, const std::vector<std::string>& args,
               const std::string& input = {}) const;
  std::unique_ptr<Child> spawn(const std::string& binary,
                               const std::vector<std::string>& args) const;
  // Waits until the running kelvo answers on its socket.
  bool wait_for_socket() const;

 private:
  std::filesystem::path root_;
};

std::filesystem::path binary(const std::string& name);

struct PipelinedCall {
  std::string command;
  kelvo::Json args;
};

// Sends `calls` on one connection as a page does that does not await each reply,
// `depth` of them unanswered at a time (the server reads a connection no further
// while it owes it 64 replies). The reply objects, in the order of the calls; an
// error when the connection fails or a reply takes longer than `timeout`.
kelvo::Expected<std::vector<kelvo::Json>, std::string> call_pipelined(
    host::IpcSocketClient& client, const std::vector<PipelinedCall>& calls, std::size_t depth = 64,
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Whether the "SigIgn:" line of a /proc/<pid>/status text sets `signal_number` to ignored.
bool status_ignores_signal(const std::string& status_text, int signal_number);

}  // namespace kelvo::process_testing
