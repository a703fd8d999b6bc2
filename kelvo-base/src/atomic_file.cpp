/*
 * Replaces a file's content in one step: the new bytes go to a temporary file in the same
 * directory, are flushed and closed, and rename then puts that file in the target's place, so a
 * reader opens either the old content or the whole new one. The overload that takes a mode wraps
 * the one that takes options and turns its AtomicWriteFailure into the text of an AppError. Once
 * the temporary file exists, a step that fails unlinks it before returning.
 */
#include "kelvo/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>

#include "kelvo/base/utf8.h"
#include "kelvo/base/uuid.h"

namespace kelvo {

namespace {

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  // A path without a file name, or with one that is not valid UTF-8, gets a fixed stem; the
  // process id, time and UUID still tell the names apart.
  if (name.empty() || !utf8::is_valid(name)) name = "config";
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0, which keeps a minus sign out of the name.
  const long long nanos =
      since_epoch.count() < 0
          ? 0
          : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The file sits beside the target because rename cannot move a file across file systems.
  return path.parent_path() / (name + "." + std::to_string(::getpid()) + "." +
                               std::to_string(nanos) + "." + new_uuid_v4() + ".tmp");
}

}  // namespace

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
  const auto failure = [](const char* what, AtomicWriteStage stage, const std::filesystem::path& on,
                          int error) {
    return kelvo::Unexpected(
        AtomicWriteFailure{what, stage, on, std::error_code(error, std::generic_category())});
  };
  std::error_code error;
  if (options.create_parent && path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return failure("cannot create the directory of", AtomicWriteStage::Directory, path,
                   error.value());

  unsigned mode = options.mode;
  struct stat existing {};
  // If the target is missing or is not a regular file, options.mode stays in force.
  if (options.keep_existing_mode && ::stat(path.c_str(), &existing) == 0 &&
      S_ISREG(existing.st_mode))
    mode = existing.st_mode & 07777;

  std::filesystem::path temporary;
  try {
    temporary = temporary_sibling(path);
  } catch (const std::exception&) {  // no random source for the name
    return failure("cannot create", AtomicWriteStage::Create, path, EIO);
  }
  // O_EXCL makes the open fail when the name exists already, so no other file is overwritten.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failure("cannot create", AtomicWriteStage::Create, temporary, errno);

  auto fail = [&](const char* what, AtomicWriteStage stage) {
    // close and unlink may change errno, so the cause is saved first.
    int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure(what, stage, temporary, saved);
  };
  // The umask narrowed the mode at creation; the kept one is the file's own.
  if (options.keep_existing_mode && ::fchmod(fd, mode) != 0)
    return fail("cannot set the mode of", AtomicWriteStage::Create);
  for (std::size_t written = 0; written < content.size();) {
    auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write", AtomicWriteStage::Write);
    // write may take fewer bytes than it was offered; the next round continues behind them.
    written += static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename, or a crash could leave the target's name on
  // a file with missing content.
  if (::fsync(fd) != 0) return fail("cannot flush", AtomicWriteStage::Write);
  if (::close(fd) != 0) {
    // fail would close the descriptor a second time, so this branch removes the file itself.
    int saved = errno;
    ::unlink(temporary.c_str());
    return failure("cannot close", AtomicWriteStage::Write, temporary, saved);
  }
  // The last point at which the caller can call off the replacement: a false result leaves the
  // target as it was and is reported as ECANCELED.
  if (options.before_replace && !options.before_replace()) {
    ::unlink(temporary.c_str());
    return failure("changed meanwhile", AtomicWriteStage::Check, path, ECANCELED);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return failure("cannot replace", AtomicWriteStage::Replace, path, saved);
  }
  // Makes the rename itself durable.
  int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".",
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is in place by now, so a directory that cannot be opened does not turn the
  // write into a failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kelvo
