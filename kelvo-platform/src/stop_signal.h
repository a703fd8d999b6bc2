#pragma once
// What a grab on screen waits on besides the display, in the same poll():
// raised once, from any thread, it ends the wait.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kelvo::platform {

class StopSignal {
 public:
  StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~StopSignal() {
    if (fd_ >= 0) ::close(fd_);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Readable once raised, and from then on.
  int fd() const { return fd_; }
  void raise() const {
    const std::uint64_t one = 1;
    if (fd_ >= 0) (void)::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

}  // namespace kelvo::platform
