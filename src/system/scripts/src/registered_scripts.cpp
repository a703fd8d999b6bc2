/*
 * Decides whether a path is a script of a registered directory, and can give such a script its
 * execute permission. Both public functions resolve the path first and then use directly_in to
 * compare its parent with the resolved directories, so links on either side do not affect the
 * comparison.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "kelvo/scripts/scripts.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/script_directories.h"

namespace kelvo::scripts {

namespace {

namespace fs = std::filesystem;

// Given a null buffer, realpath allocates the result itself, hence the free below. `error` is
// written only on failure.
std::optional<std::string> real_path(const std::string& path, int& error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error = errno;
    return std::nullopt;
  }
  std::string text(resolved);
  std::free(resolved);
  return text;
}

AppError io_error(int error) { return AppError::io(std::system_category().message(error)); }

// True when the canonical `file` lies directly in one of the directories.
bool directly_in(const std::string& file, const std::vector<std::string>& directories) {
  // Only the immediate parent counts: with "/s" registered, "/s/a.sh" matches and "/s/sub/b.sh"
  // does not. A directory that cannot be resolved is passed over.
  const fs::path parent = fs::path(file).parent_path();
  for (const auto& directory : directories) {
    int ignored = 0;
    auto resolved = real_path(directory, ignored);
    if (resolved && fs::path(*resolved) == parent) return true;
  }
  return false;
}

const AppError kOutside =
    AppError::permission("Scripts can only be repaired inside a watched directory");

}  // namespace

Expected<std::string, AppError> registered_script_path(
    const std::string& path, const std::vector<std::string>& directories) {
  int error = 0;
  auto resolved = real_path(path, error);
  if (!resolved) return Unexpected(io_error(error));
  struct stat status {};
  if (::stat(resolved->c_str(), &status) != 0) return Unexpected(io_error(errno));
  if (!S_ISREG(status.st_mode))
    return Unexpected(AppError::validation("Script path must point to a file"));
  if (!directly_in(*resolved, directories)) return Unexpected(kOutside);
  return *resolved;
}

Expected<void, AppError> scripts_make_executable_impl(storage::Connection& connection,
                                                      const std::string& path) {
  int error = 0;
  auto resolved = real_path(path, error);
  if (!resolved) return Unexpected(io_error(error));
  // The file is opened once, without following a link, and its mode is read
  // and changed through that descriptor: a file swapped for a link after the
  // path was resolved is refused, not followed.
  const int fd =
      ::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Saved because lstat may overwrite errno. The lookup only picks the message: something that
    // is neither a regular file nor a link, such as a socket, is reported as not being a file, and
    // the rest keep the error from open.
    const int open_error = errno;
    struct stat status {};
    if (::lstat(resolved->c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISLNK(status.st_mode))
      return Unexpected(AppError::validation("Script path must point to a file"));
    return Unexpected(io_error(open_error));
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Unexpected(io_error(errno));
  if (!S_ISREG(status.st_mode))
    return Unexpected(AppError::validation("Script path must point to a file"));
  KELVO_TRY(const auto directories, storage::script_directories::list(connection));
  if (!directly_in(*resolved, directories)) return Unexpected(kOutside);
  // The mask drops the file type bits and keeps the existing permissions, then execute is added
  // for owner, group and others: 0644 becomes 0755.
  if (::fchmod(fd, (status.st_mode & 07777) | 0111) != 0) return Unexpected(io_error(errno));
  return {};
}

}  // namespace kelvo::scripts
