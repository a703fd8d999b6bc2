#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "kelvo/platform/process.h"

extern char** environ;

namespace kelvo::platform {
namespace {

std::string os_message(int error) { return std::generic_category().message(error); }

// A pipe whose ends close themselves.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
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
    output.exit_code = 128 + WTERMSIG(status);
  }
  return output;
}

// The environment the child gets: ours with the ProcessSpec's additions.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto name = text.substr(0, text.find('='));
    if (!spec.extra_env.contains(name)) result.push_back(std::move(text));
  }
  for (const auto& [name, value] : spec.extra_env) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

struct Redirects {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: inherited
  int stderr_fd = -1;
};

// Forks and executes; everything the child touches is prepared beforehand,
// since only async-signal-safe calls are allowed between fork and exec.
kelvo::Expected<pid_t, std::string> start(const ProcessSpec& spec, Redirects redirects) {
  if (spec.program.empty()) return kelvo::Unexpected(std::string("no program given"));
  // A child that closes its stdin early must not kill us with SIGPIPE.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;
  std::vector<std::string> argv_strings{spec.program};
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  auto env_strings = child_environment(spec);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);
  std::string working_dir = spec.working_dir ? spec.working_dir->string() : std::string();
  const bool own_group = spec.own_process_group;

  Pipe exec_status;  // carries errno when exec fails; closes on success
  if (!exec_status.ok()) return kelvo::Unexpected("cannot create a pipe: " + os_message(errno));

  pid_t pid = ::fork();
  if (pid < 0) return kelvo::Unexpected("cannot fork: " + os_message(errno));
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::signal(SIGPIPE, SIG_DFL);
    if (own_group) ::setpgid(0, 0);
    ::dup2(redirects.stdin_fd >= 0 ? redirects.stdin_fd : null_fd, 0);
    if (redirects.stdout_fd >= 0) ::dup2(redirects.stdout_fd, 1);
    if (redirects.stderr_fd >= 0) ::dup2(redirects.stderr_fd, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) {
      error = errno;
    } else {
      ::execvpe(argv[0], argv.data(), envp.data());
      error = errno;
    }
    (void)!::write(exec_status.write, &error, sizeof error);
    ::_exit(127);
  }
  exec_status.close_write();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(exec_status.read, &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_error) {
    int status;
    ::waitpid(pid, &status, 0);
    return kelvo::Unexpected("cannot start " + spec.program + ": " + os_message(child_error));
  }
  return pid;
}

ProcessOutput wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decode_status(status);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), group_(other.group_), finished_(std::move(other.finished_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    finished_ = std::move(other.finished_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap(); }

void ChildProcess::reap() {
  if (pid_ > 0 && !finished_) {
    ::kill(group_ ? -pid_ : pid_, SIGKILL);
    wait_for(pid_);
  }
  pid_ = -1;
  finished_.reset();
}

bool ChildProcess::signal(int signal_number) {
  if (pid_ <= 0 || finished_) return false;
  return ::kill(group_ ? -pid_ : pid_, signal_number) == 0;
}

ProcessOutput ChildProcess::wait() {
  if (!finished_) finished_ = wait_for(pid_);
  return *finished_;
}

std::optional<ProcessOutput> ChildProcess::try_wait() {
  if (finished_) return finished_;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) finished_ = decode_status(status);
  return finished_;
}

kelvo::Expected<ChildProcess, std::string> spawn(const ProcessSpec& spec) {
  Pipe input;
  Redirects redirects;
  if (spec.stdin_data) {
    if (!input.ok()) return kelvo::Unexpected("cannot create a pipe: " + os_message(errno));
    redirects.stdin_fd = input.read;
  }
  auto pid = start(spec, redirects);
  if (!pid) return kelvo::Unexpected(std::move(pid).error());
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
  return ChildProcess(*pid, spec.own_process_group);
}

kelvo::Expected<ProcessOutput, std::string> run(const ProcessSpec& spec) {
  Pipe input, out, err;
  if (!input.ok() || !out.ok() || !err.ok()) return kelvo::Unexpected("cannot create a pipe: " + os_message(errno));
  Redirects redirects{spec.stdin_data ? input.read : -1, out.write, err.write};
  auto pid = start(spec, redirects);
  if (!pid) return kelvo::Unexpected(std::move(pid).error());
  ChildProcess child(*pid, spec.own_process_group);
  input.close_read();
  out.close_write();
  err.close_write();
  if (input.write >= 0) ::fcntl(input.write, F_SETFL, O_NONBLOCK);

  ProcessOutput captured;
  std::string_view pending_input = spec.stdin_data ? std::string_view(*spec.stdin_data) : std::string_view();
  if (pending_input.empty()) input.close_write();
  // Feeds stdin and drains both outputs together, so no pipe fills up and
  // stalls the child.
  while (out.read >= 0 || err.read >= 0) {
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {input.write, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    Pipe* sources[2] = {&out, &err};
    std::string* sinks[2] = {&captured.stdout_text, &captured.stderr_text};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->close_read();
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      auto n = ::write(input.write, pending_input.data(), pending_input.size());
      if (n > 0) pending_input.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending_input.empty()) input.close_write();
    }
  }
  input.close_write();
  auto status = child.wait();
  status.stdout_text = std::move(captured.stdout_text);
  status.stderr_text = std::move(captured.stderr_text);
  return status;
}

}  // namespace kelvo::platform
