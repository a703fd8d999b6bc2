/*
 * Opens files and finds their real paths by asking Linux, through /proc/self/fd, what a descriptor
 * holds. Both open functions take the metadata from the descriptor itself and hand the two to an
 * OpenedFile, which closes the descriptor when it is destroyed. open_scoped_regular also has the
 * caller's recheck judge the path of what was opened, while open_host_regular tests only the file
 * type. Until an OpenedFile owns the descriptor, a failing step must close it by hand.
 */
#include "opened_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <system_error>

namespace kelvo::file_access {

namespace {

// Call this right after the failed call: a close in between may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

kelvo::AppError not_regular(const std::filesystem::path& path) {
  return kelvo::AppError::validation("files:read path '" + path.string() +
                                     "' is not a regular file");
}

}  // namespace

// A moved-from object holds -1, so the descriptor is closed once, by its last owner.
OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

kelvo::Expected<std::filesystem::path, std::error_code> read_descriptor_path(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // One readlink; a target that fills the buffer may have been cut short.
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link, target.data(), target.size());
  if (length < 0) return kelvo::Unexpected(last_error());
  // readlink adds no terminator and stops at the buffer's size, so a length equal to that size
  // cannot be told from a cut path and is refused.
  if (static_cast<std::size_t>(length) >= target.size())
    return kelvo::Unexpected(std::make_error_code(std::errc::filename_too_long));
  target.resize(static_cast<std::size_t>(length));
  return std::filesystem::path(std::move(target));
}

}  // namespace

kelvo::Expected<std::filesystem::path, kelvo::AppError> descriptor_path(int fd) {
  auto path = read_descriptor_path(fd);
  if (!path) return kelvo::Unexpected(kelvo::AppError::io(path.error()));
  return std::move(path).value();
}

kelvo::Expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path, struct stat* info) {
  // Without O_NOFOLLOW a final link is followed too, so the descriptor stands for the real target.
  // The metadata and the path below both come from it and describe the same object.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return kelvo::Unexpected(last_error());
  if (info && ::fstat(fd, info) != 0) {
    const auto error = last_error();
    ::close(fd);
    return kelvo::Unexpected(error);
  }
  auto resolved = read_descriptor_path(fd);
  ::close(fd);
  return resolved;
}

kelvo::Expected<OpenedFile, kelvo::AppError> open_scoped_regular(
    const std::filesystem::path& resolved,
    const std::function<kelvo::Expected<void, kelvo::AppError>(const std::filesystem::path&)>&
        recheck,
    const BeforeOpenHook& before_open) {
  if (before_open) before_open(resolved);
  // O_NOFOLLOW covers only the last name. A folder higher up that became a link would still be
  // followed, which is why recheck is given the descriptor's own path.
  const int fd =
      ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A final component that became a link since it was checked.
    if (errno == ELOOP) return kelvo::Unexpected(not_regular(resolved));
    return kelvo::Unexpected(kelvo::AppError::io(last_error()));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const auto error = last_error();
    ::close(fd);
    return kelvo::Unexpected(kelvo::AppError::io(error));
  }
  // From here on each return closes the descriptor through this object.
  OpenedFile file(fd, info);
  auto held = descriptor_path(fd);
  if (!held) return kelvo::Unexpected(std::move(held).error());
  // Scope is judged before type, so a file out of scope gets recheck's error whatever its type.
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
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  // A folder can be opened read-only without an error, so it is turned away here.
  if (!S_ISREG(info.st_mode))
    return kelvo::Unexpected(kelvo::AppError::io("'" + path.string() + "' is not a regular file"));
#pragma GCC diagnostic pop
  return file;
}

}  // namespace kelvo::file_access
