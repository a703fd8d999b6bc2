#pragma once
// The independent writers and readers of the browsers' files: the sqlite3
// shell, python3 (its sqlite3 and plistlib modules) and plistutil.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_readers::testing {

using storage::testing::run_child;

inline std::string sqlite3_cli(const std::filesystem::path& file, const std::string& sql,
                               std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {"sqlite3", "-batch"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  const auto result = run_child(argv, sql);
  EXPECT_EQ(result.exit_code, 0) << sql;
  return result.out;
}

// Runs a python3 program; its standard output.
inline std::string python(const std::string& program, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"python3", "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = run_child(argv);
  EXPECT_EQ(result.exit_code, 0) << program;
  return result.out;
}

// A python3 program that runs until its standard input closes: it writes,
// says "ready" on one line and then keeps its connection open.
class PythonHolder {
 public:
  explicit PythonHolder(const std::string& program, std::vector<std::string> args = {}) {
    int out_pipe[2];
    int in_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(in_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    std::vector<std::string> argv = {"python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    ::posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    out_ = out_pipe[0];
    in_ = in_pipe[1];
  }
  ~PythonHolder() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // Waits for the program's first line.
  std::string line() {
    std::string text;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

inline browser_types::BrowserId chrome_default() {
  return {browser_types::BrowserFamily::Chromium, "chrome", "Default"};
}
inline browser_types::BrowserId firefox_profile() {
  return {browser_types::BrowserFamily::Firefox, "firefox", "p1"};
}
inline browser_types::BrowserId safari_default() {
  return {browser_types::BrowserFamily::Safari, "safari", "Default"};
}

}  // namespace kelvo::browser_readers::testing
