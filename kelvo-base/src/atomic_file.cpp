#include "kelvo/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace kelvo {
kelvo::Expected<void, kelvo::AppError> write_file_atomically(const std::filesystem::path& path,
                                                             std::string_view content,
                                                             unsigned mode) {
  auto written = write_file_atomically(path, content, AtomicWriteOptions{.mode = mode});
  if (!written)
    return kelvo::Unexpected(kelvo::AppError::io(written.error().what + " " +
                                                 written.error().path.string() + ": " +
                                                 written.error().error.message()));
  return {};
}

kelvo::Expected<void, AtomicWriteFailure> write_file_atomically(const std::filesystem::path& path,
                                                                std::string_view content,
                                                                const AtomicWriteOptions& options) {
  static std::atomic<unsigned> counter{0};
  const auto failure = [](const char* what, const std::filesystem::path& on, int error) {
    return kelvo::Unexpected(
        AtomicWriteFailure{what, on, std::error_code(error, std::generic_category())});
  };
  std::error_code error;
  if (options.create_parent && path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), error);
  if (error) return failure("cannot create the directory of", path, error.value());

  unsigned mode = options.mode;
  struct stat existing {};
  const bool keep = options.keep_existing_mode && ::stat(path.c_str(), &existing) == 0 &&
                    S_ISREG(existing.st_mode);
  if (keep) mode = existing.st_mode & 07777;

  auto temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failure("cannot create", temporary, errno);

  auto fail = [&](const char* what) {
    int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure(what, temporary, saved);
  };
  // The umask narrowed the mode at creation; the kept one is the file's own.
  if (keep && ::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  for (std::size_t written = 0; written < content.size();) {
    auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return failure("cannot close", temporary, saved);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return failure("cannot replace", path, saved);
  }
  // Makes the rename itself durable.
  int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".",
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kelvo
