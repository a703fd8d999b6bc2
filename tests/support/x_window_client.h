#pragma once
// A python3-xlib client (the script a test names, e.g.
// tests/desktop/window_management/x_client.py) that maps the windows it is
// given, one JSON object each, and holds them until it is destroyed; the ids
// of the windows, in order, and the client's pid.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo::testing {

class XWindowClient {
 public:
  XWindowClient(const std::string& display, const std::string& script,
                const std::vector<kelvo::Json>& windows) {
    std::string command = "DISPLAY=" + display + " exec /usr/bin/python3 '" + script + "'";
    for (const auto& window : windows) command += " '" + window.dump() + "'";
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    FILE* out = ::fdopen(from_child[0], "r");
    unsigned long id = 0;
    for (std::size_t i = 0; i < windows.size() && std::fscanf(out, "%lu", &id) == 1; ++i)
      ids_.push_back(static_cast<std::uint32_t>(id));
    std::fclose(out);
  }
  ~XWindowClient() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  XWindowClient(const XWindowClient&) = delete;
  XWindowClient& operator=(const XWindowClient&) = delete;

  const std::vector<std::uint32_t>& ids() const { return ids_; }
  std::int32_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::vector<std::uint32_t> ids_;
};

}  // namespace kelvo::testing
