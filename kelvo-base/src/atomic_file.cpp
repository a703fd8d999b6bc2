#include "kelvo/base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace kelvo {
namespace {

kelvo::AppError os_error(const std::string& what, const std::filesystem::path& path, int error) {
  return kelvo::AppError::io(what + " " + path.string() + ": " +
                             std::generic_category().message(error));
}

}  // namespace

kelvo::Expected<void, kelvo::AppError> write_file_atomically(const std::filesystem::path& path,
                                                             std::string_view content,
                                                             unsigned mode) {
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return kelvo::Unexpected(os_error("cannot create the directory of", path, error.value()));

  auto temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return kelvo::Unexpected(os_error("cannot create", temporary, errno));

  auto fail = [&](const char* what) {
    int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return kelvo::Unexpected(os_error(what, temporary, saved));
  };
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
    return kelvo::Unexpected(os_error("cannot close", temporary, saved));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return kelvo::Unexpected(os_error("cannot replace", path, saved));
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
