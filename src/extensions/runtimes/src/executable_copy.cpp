/*
 * Copies one executable out of an unpacked archive, without following links below the archive's
 * root, and gives the copy mode 0755. check_path_in_archive judges the path as text;
 * copy_executable then walks it one directory at a time through open descriptors, and reads from
 * the very file it has examined. Descriptor owns each open file, so early returns close what was
 * opened.
 */
#include "executable_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/debug_form.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;

namespace {

// Closes its descriptor on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    // The old descriptor moves into `other` and closes with it; in open_below that releases the
    // parent directory at the end of each step.
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The default argument reads errno at the call, before the caller's descriptors close and may
// change it.
Unexpected<AppError> os_failure(int error = errno) {
  return Unexpected(AppError::io(std::error_code(error, std::generic_category())));
}

// "./bin//node" gives "bin" and "node". A ".." is kept as it is; refusing it is left to
// check_path_in_archive. The views point into `path`, whose text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Each step is opened relative to the one before with O_NOFOLLOW, so no
// link can redirect the walk outside `root`.
Expected<Descriptor, AppError> open_below(const fs::path& root, std::string_view relative) {
  Descriptor directory(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return os_failure();
  const auto parts = components(relative);
  // An empty path or "." names the root itself, hence the directory error.
  if (parts.empty()) return os_failure(EISDIR);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part(parts[i]);
    Descriptor next(
        ::openat(directory.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return os_failure();
    directory = std::move(next);
  }
  const std::string last(parts.back());
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  Descriptor file(
      ::openat(directory.get(), last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return os_failure();
  struct stat status {};
  // Asks the open descriptor, not the path, so the file judged is the file copied even if the name
  // is replaced meanwhile.
  if (::fstat(file.get(), &status) != 0) return os_failure();
  if (S_ISDIR(status.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(status.st_mode))
    return Unexpected(AppError::io("the runtime's executable " + debug_form(relative) +
                                   " is not a regular file"));
  return file;
}

Expected<void, AppError> copy_all(int from, int to) {
  std::vector<char> buffer(1u << 18);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_failure();
    if (got == 0) return {};
    // A write may take less than it was given: if 100000 of 262144 bytes go out, the next round
    // starts at offset 100000 with the other 162144.
    for (ssize_t put = 0; put < got;) {
      const ssize_t written = ::write(to, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (written < 0 && errno == EINTR) continue;
      // A write of 0 sets no errno, so it is reported as a full disk instead of looping forever.
      if (written <= 0) return os_failure(written == 0 ? ENOSPC : errno);
      put += written;
    }
  }
}

}  // namespace

Expected<void, AppError> check_path_in_archive(std::string_view path) {
  const bool absolute = path.starts_with('/');
  bool climbs = false;
  for (std::string_view rest = path; !climbs;) {
    const auto slash = rest.find('/');
    // Whole components are compared: "bin/../node" is refused, "..node" is not.
    climbs = rest.substr(0, slash) == "..";
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (absolute || climbs)
    return Unexpected(AppError::validation("Executable path '" + std::string(path) +
                                           "' must be relative and stay inside the archive"));
  return {};
}

Expected<void, AppError> copy_executable(const fs::path& root, std::string_view relative,
                                         const fs::path& target) {
  // Opened before the target is touched, so a refused source leaves no directory or empty file
  // behind.
  auto source = open_below(root, relative);
  if (!source) return Unexpected(std::move(source).error());
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return Unexpected(AppError::io(error));
  Descriptor copy(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!copy.valid()) return os_failure();
  if (auto copied = copy_all(source->get(), copy.get()); !copied) return copied;
  // The mode given to open is narrowed by the umask; the executable needs all of it.
  if (::fchmod(copy.get(), 0755) != 0) return os_failure();
  // Closed by hand because some file systems report a failed write only here; release() keeps the
  // destructor from closing it again.
  if (::close(copy.release()) != 0) return os_failure();
  return {};
}

}  // namespace kelvo::runtimes
