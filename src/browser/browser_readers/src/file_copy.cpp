#include "file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kelvo::browser_readers {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // close() reports a failed write-back on some file systems.
  int release_and_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string system_error(const std::filesystem::path& path) {
  return std::string(std::strerror(errno)) + ": " + path.string();
}

// read()/write() where the kernel cannot copy between the two files itself.
bool copy_by_reading(int from, int to) {
  std::vector<char> buffer(kCopyChunk);
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t written = 0; written < got;) {
      const ssize_t put =
          ::write(to, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      written += put;
    }
  }
}

bool copy_contents(int from, int to) {
  while (true) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kCopyChunk, 0);
    if (copied > 0) continue;
    if (copied == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return copy_by_reading(from, to);
    return false;
  }
}

}  // namespace

Expected<void, std::string> copy_regular_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (source.get() < 0) return Unexpected(system_error(from));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return Unexpected(system_error(from));
  if (!S_ISREG(info.st_mode)) return Unexpected("not a regular file: " + from.string());
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (target.get() < 0) return Unexpected(system_error(to));
  if (!copy_contents(source.get(), target.get())) return Unexpected(system_error(from));
  if (target.release_and_close() != 0) return Unexpected(system_error(to));
  return {};
}

Expected<std::filesystem::path, std::string> make_private_directory(
    const std::filesystem::path& parent) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return Unexpected(error.message() + ": " + parent.string());
  ::chmod(parent.c_str(), 0700);  // the copies of the user's history are the user's alone
  std::string pattern = (parent / "copy-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return Unexpected(system_error(parent));
  return std::filesystem::path(pattern);
}

}  // namespace kelvo::browser_readers
