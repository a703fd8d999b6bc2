/*
 * Owns file descriptors, closing each once, and opens a path only if it is a regular file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvo/platform/icon_extraction.h"

namespace kelvo::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<UniqueFd> open_regular_file_nonblocking(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could reject it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return fd;
}

}  // namespace kelvo::platform
