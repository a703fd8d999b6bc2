#pragma once
// Children the X11 tests start as peers (xclip, xdotool), with their standard
// streams on /dev/null: a child left behind (xclip staying the clipboard's
// owner) holds no pipe of the test's.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kelvo::testing {

// Runs `argv` (looked up on PATH) and waits for it; its exit status, -1 when
// it could not start or did not exit normally.
inline int run_quietly(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool on_path(const std::string& program) {
  return run_quietly({"sh", "-c", "command -v " + program}) == 0;
}

}  // namespace kelvo::testing
