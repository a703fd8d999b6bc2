/*
 * Reads a whole file or descriptor into a string, or gives back the system's text for the error
 * that stopped it. read_small_file opens the path, judges the open descriptor with fstat(), has
 * read_to_end collect the bytes and then closes the descriptor itself. The size limit is applied
 * twice: to the size fstat() gives for a regular file, and to the bytes really read.
 */
#include "kelvo/base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kelvo {
namespace {

Unexpected<std::string> failure(int error) { return Unexpected(std::string(std::strerror(error))); }

}  // namespace

Expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                   const SmallFileLimits& limits) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block before fstat() could refuse
  // it.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (limits.regular_only ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return failure(errno);
  struct stat info {};
  int refusal = 0;
  if (::fstat(fd, &info) != 0)
    refusal = errno;
  else if (limits.regular_only && !S_ISREG(info.st_mode))
    refusal = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  else if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > limits.max_bytes)
    refusal = EFBIG;
  // The error is already held in refusal, since close() may change errno.
  if (refusal != 0) {
    ::close(fd);
    return failure(refusal);
  }
  const auto size = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  auto text = read_to_end(fd, size, limits.max_bytes);
  ::close(fd);
  return text;
}

Expected<std::string, std::string> read_to_end(int fd, std::size_t size_hint,
                                               std::size_t max_bytes) {
  // One byte past the hint, so a file of the size fstat() gave ends without growing.
  std::string bytes(std::max<std::size_t>(size_hint + 1, 4096), '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);  // the file grew
    const auto got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    // Exactly max_bytes passes; one byte more is refused.
    if (filled > max_bytes) return failure(EFBIG);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace kelvo
