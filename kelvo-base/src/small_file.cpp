#include "kelvo/base/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo {

Expected<std::string, std::string> read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(std::string(std::strerror(errno)));
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, count);
  const int read_error = errno;
  ::close(fd);
  if (count < 0) return Unexpected(std::string(std::strerror(read_error)));
  return text;
}

}  // namespace kelvo
