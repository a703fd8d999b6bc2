#pragma once
// Another X client's pointer grabs, made with python3-xlib, for the tests of
// what grabs the pointer itself.

#include <signal.h>

#include <cstdio>
#include <string>

namespace kelvo::testing {

// The status of a pointer grab another client tries now and lets go at once
// (0: it got it; 1: someone else holds it; -1: python3-xlib did not answer).
inline int foreign_grab_status(const std::string& display) {
  const std::string grab = "DISPLAY=" + display +
                           " /usr/bin/python3 -c 'from Xlib import display, X\n"
                           "print(display.Display().screen().root.grab_pointer(False, 0, "
                           "X.GrabModeAsync, X.GrabModeAsync, 0, 0, X.CurrentTime))' 2>/dev/null";
  FILE* pipe = ::popen(grab.c_str(), "r");
  if (!pipe) return -1;
  int status = -1;
  if (std::fscanf(pipe, "%d", &status) != 1) status = -1;
  ::pclose(pipe);
  return status;
}

// Another client holding a pointer grab on the root until it is destroyed.
class PointerGrabHolder {
 public:
  explicit PointerGrabHolder(const std::string& display) {
    const std::string holder =
        "DISPLAY=" + display +
        " /usr/bin/python3 -c 'import os, time\nfrom Xlib import display, X\n"
        "d = display.Display()\n"
        "status = d.screen().root.grab_pointer(False, X.ButtonPressMask, X.GrabModeAsync, "
        "X.GrabModeAsync, 0, 0, X.CurrentTime)\nprint(status, os.getpid(), flush=True)\n"
        "time.sleep(30)' 2>/dev/null";
    pipe_ = ::popen(holder.c_str(), "r");
    if (pipe_ && std::fscanf(pipe_, "%d %d", &status_, &pid_) != 2) status_ = -1;
  }
  ~PointerGrabHolder() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) ::pclose(pipe_);
  }
  PointerGrabHolder(const PointerGrabHolder&) = delete;
  PointerGrabHolder& operator=(const PointerGrabHolder&) = delete;

  // 0 once it holds the grab; -1 when python3-xlib did not answer.
  int status() const { return status_; }

 private:
  FILE* pipe_ = nullptr;
  int status_ = -1;
  int pid_ = 0;
};

}  // namespace kelvo::testing
