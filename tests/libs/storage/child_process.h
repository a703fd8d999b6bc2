/*
 * The child is started with posix_spawnp, its standard input and output joined to two pipes. The
 * caller's text is written and that pipe closed, then output is read to its end and the child is
 * reaped for its exit code.
 */
#pragma once
// Runs a program with an argument vector (no shell) and collects its standard
// output; used to drive independent peers (sqlite3, node) and helper programs.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kelvo::storage::testing {

struct ChildResult {
  // Stays -1 if the child could not be started, and is -1 as well if a signal ended it.
  int exit_code = -1;
  std::string out;
};

inline ChildResult run_child(const std::vector<std::string>& argv,
                             const std::string& stdin_text = {}) {
  int out_pipe[2];
  int in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  // The child drops the parent's ends; holding the write end of its own input, it would never see
  // end of file.
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent kept this write end open, the read loop below could never reach end of file.
  close(out_pipe[1]);
  close(in_pipe[0]);
  ChildResult result;
  if (rc != 0) {
    close(out_pipe[0]);
    close(in_pipe[1]);
    return result;
  }
  std::size_t put = 0;
  while (put < stdin_text.size()) {
    const ssize_t n = write(in_pipe[1], stdin_text.data() + put, stdin_text.size() - put);
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  close(in_pipe[1]);
  char buf[4096];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) result.out.append(buf, n);
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace kelvo::storage::testing
