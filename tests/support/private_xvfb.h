#pragma once
// A private X server for tests that need real X11 peers: Xvfb picks a free
// display number itself (-displayfd) and listens on no TCP port. It never
// resets when its last client leaves (-noreset): during a reset it refuses
// connections, so a test opening one just after the previous test closed its
// own would fail now and then. Empty display() when Xvfb is not installed or
// does not start. Tests of window management split the screen into monitors
// (RandR 1.5, as xrandr --setmonitor does) and run openbox as the window
// manager; both end with the server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testing {

class PrivateXvfb {
 public:
  explicit PrivateXvfb(std::string screen = "64x64x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-nolisten", "tcp",        "-noreset",
                                     "-screen",   "0",          screen};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXvfb() {
    if (window_manager_ > 0) {
      ::kill(window_manager_, SIGTERM);
      ::waitpid(window_manager_, nullptr, 0);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  const std::string& display() const { return display_; }

  // Runs a shell command line with DISPLAY set to this server, its output on
  // /dev/null; its exit status, -1 when it did not exit normally.
  int run(const std::string& command_line) const {
    const std::string line = "DISPLAY=" + display_ + " " + command_line + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // One monitor per "WxH+X+Y" geometry (pixels), in that order: the first takes
  // over Xvfb's one output ("screen") and with it the monitor RandR made for it.
  bool set_monitors(const std::vector<std::string>& geometries) const {
    for (std::size_t i = 0; i < geometries.size(); ++i) {
      // xrandr takes the size as pixels/millimetres; the millimetres do not matter here.
      std::string geometry = geometries[i];
      const auto x = geometry.find('x');
      const auto plus = geometry.find('+');
      geometry = geometry.substr(0, x) + "/300x" + geometry.substr(x + 1, plus - x - 1) + "/200" +
                 geometry.substr(plus);
      const std::string output = i == 0 ? "screen" : "none";
      if (run("xrandr --setmonitor M" + std::to_string(i) + " " + geometry + " " + output) != 0)
        return false;
    }
    return true;
  }

  // Starts openbox and waits (5 s at most) until it has announced itself on the root.
  bool start_window_manager() {
    const std::string display_variable = "DISPLAY=" + display_;
    std::vector<std::string> env_texts = {display_variable};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env_texts.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {"openbox", "--sm-disable"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (posix_spawnp(&window_manager_, "openbox", &actions, nullptr, args.data(), envp.data()) != 0)
      window_manager_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    if (window_manager_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (run("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t window_manager_ = 0;
  pid_t pid_ = 0;
  std::string display_;
};

}  // namespace kelvo::testing
