/*
 * Runs real binaries as child processes in a throw-away home and talks to the running program over
 * its socket. KelvoHome makes the temporary directory, builds the environment that points into it
 * and starts Child objects; Child owns the process id and the parent's pipe ends. Output read by
 * line and output collected at the end share one buffer, so wait returns just what read_line has
 * not handed out. A test starts kelvo, waits for its socket, then connects a client, which
 * call_pipelined can use to keep several calls unanswered at once.
 */
#include "kelvo_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "kelvo/host/ipc_socket_client.h"

extern char** environ;

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;

// Reads until end of file or an error, so the descriptor must be non-blocking, or this would wait
// on a quiet child. A descriptor of -1 fails at once and adds nothing.
void read_available(int fd, std::string& into) {
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof(chunk))) > 0)
    into.append(chunk, static_cast<std::size_t>(n));
}

}  // namespace

// With KELVO_BINARY_DIR=/b, "kelvo" gives /b/app/kelvo.
std::filesystem::path binary(const std::string& name) {
  const char* build = std::getenv("KELVO_BINARY_DIR");
  if (!build) throw std::runtime_error("KELVO_BINARY_DIR is not set");
  return std::filesystem::path(build) / "app" / name;
}

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env,
             const std::optional<std::filesystem::path>& error_file) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child, and the copies dup2 makes on 0, 1 and
  // 2 stay open. Were the child to inherit the write end of its own stdin, it would never see end
  // of file there.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (error_file)
    posix_spawn_file_actions_addopen(&actions, 2, error_file->c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  else
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // argv and envp point into these strings, so each vector is filled before the first pointer is
  // taken: a later insertion could move them.
  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // SIGPIPE at its default, as a user's shell starts the program: this
  // process ignores it, and an ignored signal would pass to the child.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns the error number instead of setting errno, hence strerror(failed) below.
  int failed =
      ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  if (error_file)
    ::close(err[0]);
  else
    err_ = err[0];
  if (failed)
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(failed));
}

Child::~Child() {
  // A process id already collected may belong to another process by now, so only an uncollected
  // child is killed.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

void Child::write_input(const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // A pipe may take just part of the data, so each round goes on from what was sent. An error,
    // such as a child that closed its stdin, ends the writing quietly.
    ssize_t n = ::write(in_, data.data() + sent, data.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  // The -1 makes a second close harmless; wait and the destructor both come here or check it.
  in_ = -1;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // One read may bring several lines or half of one. The buffer is searched before polling, so
    // lines already read are returned without waiting, and an unfinished line stays for the next
    // call or for wait.
    if (auto end = out_buffer_.find('\n'); end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      return line;
    }
    // The time left is worked out anew each round, so a child that trickles bytes without a line
    // feed cannot stretch the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watched{out_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof(chunk));
    if (n <= 0) return std::nullopt;
    out_buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void Child::signal(int number) { ::kill(pid_, number); }

bool Child::running() {
  if (status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // An exit status can be collected only once, so it is kept here for wait to use.
  status_ = status;
  reaped_ = true;
  return false;
}

Finished Child::wait(std::chrono::milliseconds timeout) {
  // A child that reads its stdin to the end can finish only once this end is closed.
  close_input();
  Finished finished;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // Keep draining the pipes while waiting, so a chatty child never blocks on a full pipe.
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  // With an error file there is no stderr pipe, and finished.err stays empty.
  if (err_ >= 0) ::fcntl(err_, F_SETFL, O_NONBLOCK);
  if (status_) status = *status_;
  while (!status_ && ::waitpid(pid_, &status, WNOHANG) == 0) {
    read_available(out_, out_buffer_);
    read_available(err_, finished.err);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  reaped_ = true;
  // What the child wrote between the last drain and its exit is still in the pipes.
  read_available(out_, out_buffer_);
  read_available(err_, finished.err);
  finished.out = std::exchange(out_buffer_, {});
  // Follows the shell's convention: exit(3) gives 3, while a child killed at the deadline by
  // SIGKILL (9) gives 128 + 9 = 137.
  finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

KelvoHome::KelvoHome() {
  std::string pattern = "/tmp/kelvo-proc-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

KelvoHome::~KelvoHome() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> KelvoHome::env() const {
  const std::vector<std::pair<std::string, std::filesystem::path>> moved = {
      {"HOME", root_},
      {"XDG_DATA_HOME", root_ / "data"},
      {"XDG_CONFIG_HOME", root_ / "config"},
      {"XDG_STATE_HOME", root_ / "state"},
      {"XDG_RUNTIME_DIR", root_ / "run"},
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Inherited entries for the moved names are dropped, since with two HOME entries a lookup
    // could find the old one.
    for (const auto& [key, value] : moved) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : moved) env.push_back(key + "=" + value.string());
    // The scheduled update check stays on this machine: refused before any request (not https).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overread"
  if (!std::getenv("KELVO_UPDATER_ENDPOINT"))
    env.push_back("KELVO_UPDATER_ENDPOINT=http://127.0.0.1:1/{{target}}");
#pragma GCC diagnostic pop
  return env;
}

std::unique_ptr<Child> KelvoHome::start_kelvo(const std::vector<std::string>& args) const {
  return spawn("kelvo", args);
}

std::unique_ptr<Child> KelvoHome::start_sandboxed_kelvo(
    const std::filesystem::path& error_file) const {
  // --fork is needed because only children of unshare enter the new PID namespace. Child then
  // holds unshare's process id, and --kill-child makes kelvo die with it.
  static const std::vector<std::string> kNamespaces = {"--pid", "--fork", "--net", "--kill-child"};
  // Tried once per test process by running "true" under the same flags, as even root may be
  // refused namespaces.
  static const bool namespaces = [] {
    if (::geteuid() != 0) return false;
    std::vector<std::string> probe = kNamespaces;
    probe.push_back("true");
    return Child("/usr/bin/unshare", probe, {}).wait(10s).exit_code == 0;
  }();
  std::vector<std::string> kept;
  for (auto& entry : env()) {
    const auto name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "DBUS_SESSION_BUS_ADDRESS")
      kept.push_back(std::move(entry));
  }
  std::filesystem::path program = binary("kelvo");
  std::vector<std::string> args;
  if (namespaces) {
    args = kNamespaces;
    args.push_back(program.string());
    program = "/usr/bin/unshare";
  }
  return std::make_unique<Child>(program, args, kept, error_file);
}

std::unique_ptr<Child> KelvoHome::spawn(const std::string& name,
                                        const std::vector<std::string>& args) const {
  return std::make_unique<Child>(binary(name), args, env());
}

Finished KelvoHome::run(const std::string& name, const std::vector<std::string>& args,
                        const std::string& input) const {
  Child child(binary(name), args, env());
  child.write_input(input);
  // Closes the input, so the program sees its end after the given text.
  return child.wait();
}

// A sanitized kelvo on a busy machine has been seen to take more than 10 s
// to open its socket; the wait ends as soon as it does.
bool KelvoHome::wait_for_socket() const {
  // 3000 tries 10 ms apart give at least 30 s before giving up.
  for (int i = 0; i < 3000; ++i) {
    if (auto client = host::IpcSocketClient::connect(socket())) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

kelvo::Expected<std::vector<kelvo::Json>, std::string> call_pipelined(
    host::IpcSocketClient& client, const std::vector<PipelinedCall>& calls, std::size_t depth,
    std::chrono::milliseconds timeout) {
  // Each request's id is its index in calls, so replies may arrive in any order and still land
  // beside their call.
  std::vector<kelvo::Json> replies(calls.size());
  std::size_t sent = 0, answered = 0;
  while (answered < calls.size()) {
    // Fills the window, then reads one line: at depth 64, 64 calls go out first and each reply
    // lets one more follow. The depth must be at least 1, or nothing is sent. The timeout applies
    // to each line read, not to the whole batch.
    for (; sent < calls.size() && sent - answered < depth; ++sent) {
      const kelvo::Json request = {{"id", sent},
                                   {"window", "main"},
                                   {"command", calls[sent].command},
                                   {"args", calls[sent].args}};
      if (auto written = client.send_line(request.dump()); !written)
        return kelvo::Unexpected("call " + std::to_string(sent) + ": " + written.error());
    }
    auto line = client.read_line(timeout);
    if (!line) return kelvo::Unexpected(std::to_string(answered) + " replies: " + line.error());
    // Parsing without exceptions turns malformed text into a value that is no object, which is
    // skipped like an event.
    auto reply = kelvo::Json::parse(*line, nullptr, false);
    const auto id = reply.is_object() ? reply.find("id") : reply.end();
    if (id == reply.end()) continue;  // an event, or a channel's data
    if (!id->is_number_unsigned() || id->get<std::size_t>() >= calls.size())
      return kelvo::Unexpected("a reply to no call: " + *line);
    // Read before the move: the assignment takes its right side first, emptying `reply`.
    const auto call = id->get<std::size_t>();
    replies[call] = std::move(reply);
    ++answered;
  }
  return replies;
}

bool status_ignores_signal(const std::string& status_text, int signal_number) {
  const auto at = status_text.find("SigIgn:");
  if (at == std::string::npos) throw std::runtime_error("no SigIgn line in " + status_text);
  const unsigned long long mask = std::stoull(status_text.substr(at + 7), nullptr, 16);
  // Signal n is bit n - 1 of the hexadecimal mask: for SIGPIPE (13), a mask of 1000 shifted right
  // by 12 leaves 1, so it is ignored.
  return (mask >> (signal_number - 1)) & 1U;
}

}  // namespace kelvo::process_testing
