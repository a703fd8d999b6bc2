/*
 * Opens files for reading and pairs each descriptor with the fstat data taken from it, so the type
 * test concerns the file held open and not whatever the path names a moment later. The scoped
 * opener also asks the kernel where the descriptor points and puts that path to the caller's
 * recheck. Once an OpenedFile owns the descriptor, an early return closes it through the
 * destructor.
 */
#include "opened_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kelvo::file_access {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

kelvo::AppError not_regular(const std::filesystem::path& path) {
  return kelvo::AppError::validation("files:read path '" + path.string() +
                                     "' is not a regular file");
}

}  // namespace

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

kelvo::Expected<std::filesystem::path, kelvo::AppError> descriptor_path(int fd) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (error) return kelvo::Unexpected(kelvo::AppError::io(error));
  return path;
}

kelvo::Expected<OpenedFile, kelvo::AppError> open_scoped_regular(
    const std::filesystem::path& resolved,
    const std::function<kelvo::Expected<void, kelvo::AppError>(const std::filesystem::path&)>&
        recheck,
    const BeforeOpenHook& before_open) {
  if (before_open) before_open(resolved);
  // O_NOFOLLOW refuses a link only in the last component; a link higher up is left to the recheck
  // below. O_NONBLOCK keeps a FIFO without a writer from blocking the call before its type is
  // known.
  const int fd =
      ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A final component that became a link since it was checked.
    if (errno == ELOOP) return kelvo::Unexpected(not_regular(resolved));
    return kelvo::Unexpected(kelvo::AppError::io(last_error()));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const auto error = last_error();
    ::close(fd);
    return kelvo::Unexpected(kelvo::AppError::io(error));
  }
  OpenedFile file(fd, info);
  auto held = descriptor_path(fd);
  if (!held) return kelvo::Unexpected(std::move(held).error());
  // Runs before the type test, so a path the recheck refuses gets its error and not a word on the
  // file's type.
  if (auto checked = recheck(*held); !checked) return kelvo::Unexpected(std::move(checked).error());
  if (!S_ISREG(info.st_mode)) return kelvo::Unexpected(not_regular(*held));
  return file;
}

kelvo::Expected<OpenedFile, kelvo::AppError> open_host_regular(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return kelvo::Unexpected(kelvo::AppError::io(last_error()));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const auto error = last_error();
    ::close(fd);
    return kelvo::Unexpected(kelvo::AppError::io(error));
  }
  OpenedFile file(fd, info);
  if (!S_ISREG(info.st_mode))
    return kelvo::Unexpected(kelvo::AppError::io("'" + path.string() + "' is not a regular file"));
  return file;
}

}  // namespace kelvo::file_access
