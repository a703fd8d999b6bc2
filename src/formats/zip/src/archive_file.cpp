#include "archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo::zip {

Expected<ArchiveFile, std::error_code> ArchiveFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(std::error_code(errno, std::system_category()));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Unexpected(std::error_code(error, std::system_category()));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return ArchiveFile(fd, static_cast<std::uint64_t>(info.st_size));
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<std::size_t, std::string> ArchiveFile::read_some(std::uint64_t offset,
                                                          std::span<std::uint8_t> out) const {
  if (offset >= size_ || out.empty()) return std::size_t{0};
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  for (;;) {
    const ssize_t got = ::pread(fd_, out.data(), wanted, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Unexpected(std::string(std::strerror(errno)));
  }
}

Expected<void, std::string> ArchiveFile::read_exact(std::uint64_t offset,
                                                    std::span<std::uint8_t> out) const {
  while (!out.empty()) {
    KELVO_TRY(const std::size_t got, read_some(offset, out));
    if (got == 0) return Unexpected(std::string("unexpected end of file"));
    offset += got;
    out = out.subspan(got);
  }
  return {};
}

BufferedReader::BufferedReader(const ArchiveFile& file, std::uint64_t begin, std::uint64_t end)
    : file_(file), next_(begin), end_(std::max(begin, end)), buffer_(kBufferSize) {}

Expected<std::span<const std::uint8_t>, std::string> BufferedReader::fill() {
  if (start_ == filled_ && next_ < end_) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - next_));
    KELVO_TRY(const std::size_t got,
              file_.read_some(next_, std::span<std::uint8_t>(buffer_.data(), wanted)));
    if (got == 0) return Unexpected(std::string("unexpected end of file"));
    next_ += got;
    start_ = 0;
    filled_ = got;
  }
  return std::span<const std::uint8_t>(buffer_.data() + start_, filled_ - start_);
}

void BufferedReader::consume(std::size_t count) { start_ += std::min(count, filled_ - start_); }

Expected<void, std::string> BufferedReader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    KELVO_TRY(const auto available, fill());
    if (available.empty()) return Unexpected(std::string("unexpected end of data"));
    const std::size_t count = std::min(available.size(), out.size());
    std::memcpy(out.data(), available.data(), count);
    consume(count);
    out = out.subspan(count);
  }
  return {};
}

}  // namespace kelvo::zip
