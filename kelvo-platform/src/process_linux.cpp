/*
 * Runs child processes in two ways. spawn() starts one, feeds it any stdin data and hands back a
 * ChildProcess for the caller to wait on; run() does the whole job, feeding stdin and capturing
 * both outputs under a cap and a deadline. Both pass pipe ends to start() and then close their own
 * copies of the child's ends. A ChildProcess owns its pid: the status is collected once and kept
 * in finished_, and a child not yet collected is killed and reaped on destruction.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvo/platform/process.h"
#include "spawn_environment.h"

namespace kelvo::platform {
namespace {

using detail::child_environment;
using detail::pointers;

// The most bytes run() takes from one output per wake.
constexpr std::size_t kReadBytes = std::size_t{64} << 10;

std::string os_message(int error) { return std::generic_category().message(error); }

// A pipe whose ends close themselves.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps these ends from leaking into programs started elsewhere in the process; the
    // dup2 steps in start() make copies without the flag.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // pipe2 sets both ends or neither, so one test covers the two.
  bool ok() const { return read >= 0; }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

ProcessOutput decode_status(int status) {
  ProcessOutput output;
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
    // The shell's convention: SIGKILL, signal 9, gives exit_code 137.
    output.exit_code = 128 + WTERMSIG(status);
  }
  return output;
}

struct Redirects {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: inherited
  int stderr_fd = -1;
};

// Starts the child with posix_spawnp: glibc's vfork path, so a parent holding
// a large heap pays no page-table copy. The child leads its own group when
// asked, has an empty signal mask and every signal at its default, and gets
// none of our descriptors above 2, close-on-exec or not.
kelvo::Expected<pid_t, PlatformError> start(const ProcessSpec& spec, Redirects redirects) {
  if (spec.program.empty())
    return kelvo::Unexpected(PlatformError::invalid_input("no program given"));
  std::vector<std::string> argv_strings{spec.program};
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  auto env_strings = child_environment(spec);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // Without a pipe the child reads end of file at once, so it cannot take input meant for this
  // process.
  if (redirects.stdin_fd >= 0)
    ::posix_spawn_file_actions_adddup2(&actions, redirects.stdin_fd, 0);
  else
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (redirects.stdout_fd >= 0)
    ::posix_spawn_file_actions_adddup2(&actions, redirects.stdout_fd, 1);
  if (redirects.stderr_fd >= 0)
    ::posix_spawn_file_actions_adddup2(&actions, redirects.stderr_fd, 2);
  // File actions run in the order added. Closing from 3 up must stay last, since the dup2 steps
  // above may read from pipe ends that lie there.
  if (spec.working_dir) ::posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  // sigfillset leaves out glibc's two internal signals (32 and 33), which its
  // spawn would then set to ignored in the child, and exec keeps that.
  all.__val[0] |= (1UL << (32 - 1)) | (1UL << (33 - 1));
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Group 0, set below, means a group numbered as the child's own pid, which is what lets
  // ChildProcess signal it as -pid. It takes effect only with this flag.
  if (spec.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  ::posix_spawnattr_setflags(&attributes, flags);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);

  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno.
  const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return kelvo::Unexpected(
        PlatformError::os_api("cannot start " + spec.program + ": " + os_message(error)));
  return pid;
}

ProcessOutput wait_for(pid_t pid) {
  int status = 0;
  // A signal handler in this process may interrupt the wait; giving up then would leave a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decode_status(status);
}

}  // namespace

// The source is left with pid -1, so its destructor neither kills nor waits for the child that
// moved.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      finished_(std::move(other.finished_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped first; overwriting pid_ would lose track of it.
    reap();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    finished_ = std::move(other.finished_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap(); }

// Once finished_ is set the pid has been given back and may belong to another process, so a
// collected child is neither signalled nor waited for again.
void ChildProcess::reap() {
  if (pid_ > 0 && !finished_) {
    ::kill(group_ ? -pid_ : pid_, SIGKILL);
    wait_for(pid_);
  }
  pid_ = -1;
  finished_.reset();
}

// False when there is no child or its status has been collected. A negative pid addresses a whole
// group: child 500 leading its own group is signalled as -500, which reaches its descendants in
// that group too.
bool ChildProcess::signal(int signal_number) {
  if (pid_ <= 0 || finished_) return false;
  return ::kill(group_ ? -pid_ : pid_, signal_number) == 0;
}

ProcessOutput ChildProcess::wait() {
  // The status is kept because the kernel gives it out once; later calls answer from finished_.
  if (!finished_) finished_ = wait_for(pid_);
  return *finished_;
}

std::optional<ProcessOutput> ChildProcess::try_wait() {
  if (finished_) return finished_;
  int status = 0;
  // WNOHANG makes this return 0 while the child runs, which leaves finished_ empty.
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) finished_ = decode_status(status);
  return finished_;
}

kelvo::Expected<ChildProcess, PlatformError> spawn(const ProcessSpec& spec) {
  Pipe input;
  Redirects redirects;
  if (spec.stdin_data) {
    if (!input.ok())
      return kelvo::Unexpected(PlatformError::os_api("cannot create a pipe: " + os_message(errno)));
    redirects.stdin_fd = input.read;
  }
  KELVO_TRY(const pid_t pid, start(spec, redirects));
  // Our copy of the read end must go: with it open, a write to a full pipe would block for good
  // once the child had ended.
  input.close_read();
  if (spec.stdin_data) {
    // A child that reads little may block us here; spawn() callers give small inputs.
    const std::string& data = *spec.stdin_data;
    for (std::size_t written = 0; written < data.size();) {
      auto n = ::write(input.write, data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // the child closed its stdin
      written += static_cast<std::size_t>(n);
    }
  }
  // On return the destructor of input closes the write end, which gives the child end of file on
  // its stdin.
  return ChildProcess(pid, spec.own_process_group);
}

kelvo::Expected<ProcessOutput, PlatformError> run(const ProcessSpec& spec) {
  Pipe input, out, err;
  if (!input.ok() || !out.ok() || !err.ok())
    return kelvo::Unexpected(PlatformError::os_api("cannot create a pipe: " + os_message(errno)));
  Redirects redirects{spec.stdin_data ? input.read : -1, out.write, err.write};
  KELVO_TRY(const pid_t pid, start(spec, redirects));
  // Owned from here on, so leaving by an exception kills and reaps the child.
  ChildProcess child(pid, spec.own_process_group);
  // Were our copies of the output write ends kept open, the reads below would never see end of
  // file.
  input.close_read();
  out.close_write();
  err.close_write();
  // poll promises some room, not room for all of pending_input. A blocking write could stall here
  // while the child waits for its output to be drained.
  if (input.write >= 0) ::fcntl(input.write, F_SETFL, O_NONBLOCK);

  ProcessOutput captured;
  std::string_view pending_input =
      spec.stdin_data ? std::string_view(*spec.stdin_data) : std::string_view();
  // With empty data the child sees end of file at once; with no data it reads /dev/null and this
  // end has no use.
  if (pending_input.empty()) input.close_write();
  const auto started = std::chrono::steady_clock::now();
  // Feeds stdin and drains both outputs together, so no pipe fills up and
  // stalls the child.
  while (out.read >= 0 || err.read >= 0) {
    int wait_ms = -1;
    if (spec.deadline) {
      const auto left = *spec.deadline - (std::chrono::steady_clock::now() - started);
      if (left <= std::chrono::nanoseconds::zero()) {
        captured.timed_out = true;
        child.signal(SIGKILL);
        break;
      }
      // Rounded up, so 0.4 ms left waits 1 ms; rounding down to 0 would spin until the deadline.
      wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    // poll skips entries with a negative descriptor, so a closed end keeps its slot and the
    // indices stay fixed.
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {input.write, POLLOUT, 0}};
    if (::poll(fds, 3, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    Pipe* sources[2] = {&out, &err};
    std::string* sinks[2] = {&captured.stdout_text, &captured.stderr_text};
    bool* truncated[2] = {&captured.stdout_truncated, &captured.stderr_truncated};
    for (int i = 0; i < 2; ++i) {
      // Hang-up and error events count as well as data; the read below tells them apart.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[kReadBytes];
      auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::size_t keep = static_cast<std::size_t>(n);
        // With a cap of 65536, 65000 bytes held and 1000 read, 536 are kept and the output is
        // marked truncated. Later reads keep 0 but go on draining, so the child does not stall. A
        // cap of 0 means no limit.
        if (spec.output_cap > 0 && sinks[i]->size() + keep > spec.output_cap) {
          keep = spec.output_cap - sinks[i]->size();
          *truncated[i] = true;
        }
        sinks[i]->append(buffer, keep);
      } else if (n == 0 || errno != EINTR) {
        sources[i]->close_read();
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      auto n = ::write(input.write, pending_input.data(), pending_input.size());
      if (n > 0) pending_input.remove_prefix(static_cast<std::size_t>(n));
      // EAGAIN and EINTR leave the rest for the next round. Closing after the last byte tells the
      // child that its input is over.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending_input.empty())
        input.close_write();
    }
  }
  input.close_write();
  out.close_read();
  err.close_read();
  // A child that closed its outputs may still run: the deadline holds for it too.
  while (spec.deadline && !captured.timed_out && !child.try_wait()) {
    if (std::chrono::steady_clock::now() - started >= *spec.deadline) {
      captured.timed_out = true;
      child.signal(SIGKILL);
      break;
    }
    // With the outputs closed there is nothing left to poll, so the child's end is looked for
    // about every 5 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Answers at once when try_wait() has the status, and blocks otherwise. A child ended by the
  // deadline's SIGKILL comes back with signal 9, exit_code 137 and timed_out set, along with the
  // output captured up to then.
  auto status = child.wait();
  status.stdout_text = std::move(captured.stdout_text);
  status.stderr_text = std::move(captured.stderr_text);
  status.stdout_truncated = captured.stdout_truncated;
  status.stderr_truncated = captured.stderr_truncated;
  status.timed_out = captured.timed_out;
  return status;
}

}  // namespace kelvo::platform
