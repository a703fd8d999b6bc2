// run_with_timeout: a child whose output is wanted within a time limit, and
// which must never hold the caller longer, whatever it or its children do.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "kelvo/base/utf8.h"
#include "kelvo/platform/process.h"
#include "spawn_environment.h"

namespace kelvo::platform {
namespace {

using detail::child_environment;
using detail::pointers;

using Deadline = std::chrono::steady_clock::time_point;

int milliseconds_until(Deadline deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The child's pid, started as the leader of its own group; -1 when it cannot start.
pid_t start(const ProcessSpec& spec, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  bool ready =
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawnattr_setpgroup(&attributes, 0) == 0;
  // The child starts with default signal handling and nothing blocked.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ready = ready && posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
          posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETSIGMASK) == 0;
  if (ready && spec.working_dir)
    ready = posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str()) == 0;

  pid_t pid = -1;
  if (ready) {
    std::vector<std::string> argv_text{spec.program};
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    auto argv = pointers(argv_text);
    auto env_text = child_environment(spec);
    auto envp = pointers(env_text);
    if (posix_spawnp(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data()) !=
        0)
      pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads until end of file or the deadline; true at end of file.
bool read_until(int fd, Deadline deadline, std::string& out) {
  char chunk[65536];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return true;  // end of file, or a read error keeps what was read
    const std::size_t room = kTimedOutputCap - std::min(out.size(), kTimedOutputCap);
    out.append(chunk, std::min(room, static_cast<std::size_t>(got)));
  }
}

// Waits for the child to exit, at most until the deadline; it stays unreaped.
void wait_for_exit(pid_t pid, Deadline deadline) {
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() >= 0) {
    pollfd exited{pidfd.get(), POLLIN, 0};
    while (::poll(&exited, 1, milliseconds_until(deadline)) < 0 && errno == EINTR) {
    }
    return;
  }
  // Kernels without pidfd: look every few milliseconds.
  siginfo_t info{};
  while (std::chrono::steady_clock::now() < deadline) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The group is killed while its leader is still unreaped, so its id cannot
// have passed to another process.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> run_with_timeout(const ProcessSpec& spec,
                                            std::chrono::nanoseconds limit) {
  if (spec.program.empty()) return std::nullopt;
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  const pid_t pid = start(spec, write_end.get());
  write_end.reset();
  if (pid < 0) return std::nullopt;

  std::string output;
  const bool closed = read_until(read_end.get(), deadline, output);
  read_end.reset();
  if (closed) wait_for_exit(pid, deadline);
  kill_and_reap(pid);
  if (!closed) return std::nullopt;
  if (!utf8::is_valid(output)) output.clear();
  return output;
}

}  // namespace kelvo::platform
