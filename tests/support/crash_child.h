#pragma once
// A helper program a crash test kills in the middle of its work. It reports
// each step done as one line on its standard output, which the test reads:
//
//   kelvo::testing::CrashChild writer({KELVO_CRASH_WRITER, dir});
//   ASSERT_TRUE(writer.started());
//   for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.read_line()) << "the writer stopped early";
//   ASSERT_TRUE(WIFSIGNALED(writer.kill()));
//
// A child still running at the end is killed and waited for.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kelvo::testing {

class CrashChild {
 public:
  // `argv[0]`: the program's path.
  explicit CrashChild(std::vector<std::string> argv) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (started())
      out_ = pipe[0];
    else
      ::close(pipe[0]);
  }
  ~CrashChild() {
    if (started()) kill();
    if (out_ >= 0) ::close(out_);
  }
  CrashChild(const CrashChild&) = delete;
  CrashChild& operator=(const CrashChild&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line it reported, without its newline; std::nullopt once its output has ended.
  std::optional<std::string> read_line() {
    std::size_t end;
    while ((end = unread_.find('\n')) == std::string::npos) {
      char buffer[4096];
      const ssize_t got = out_ < 0 ? -1 : ::read(out_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      unread_.append(buffer, static_cast<std::size_t>(got));
    }
    std::string line = unread_.substr(0, end);
    unread_.erase(0, end + 1);
    return line;
  }

  // Kills it with SIGKILL and waits for it: its wait status.
  int kill() {
    if (started()) ::kill(pid_, SIGKILL);  // never pid 0: that is the whole process group
    return wait();
  }
  // Waits for it to end on its own: its wait status (0 once it has been waited for).
  int wait() {
    int status = 0;
    if (started()) ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string unread_;
};

}  // namespace kelvo::testing
