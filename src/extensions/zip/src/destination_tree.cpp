/*
 * Files and directories are reached one path piece at a time, each opened relative to the
 * descriptor of the directory before it, starting from the destination's root. DestinationTree
 * keeps that root open and hands out owning UniqueFds, to which write_all can then write. Each
 * piece must be a single plain name, already normalised by the caller: nothing here rejects "..",
 * and O_NOFOLLOW guards only the last component of a name.
 */
#include "destination_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::zip {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// With O_NOFOLLOW, a symbolic link standing where a directory is expected makes the open fail
// instead of leading elsewhere.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Expected<UniqueFd, std::error_code> open_or_make_directory(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), kDirectoryFlags);
  if (fd < 0 && errno == ENOENT) {
    // Another process may create the name between the two calls, so EEXIST is no failure. The
    // second open then decides whether a real directory is there.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
      return Unexpected(last_error());
    fd = ::openat(parent, name.c_str(), kDirectoryFlags);
  }
  if (fd < 0) return Unexpected(last_error());
  return UniqueFd(fd);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<DestinationTree, std::error_code> DestinationTree::open(
    const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::create_directories(destination, error);
  if (error) return Unexpected(error);
  // O_NOFOLLOW is absent here: the destination itself may be a link, and the rule starts below it.
  const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Unexpected(last_error());
  return DestinationTree(UniqueFd(fd));
}

Expected<UniqueFd, std::error_code> DestinationTree::walk(const std::vector<std::string>& pieces,
                                                          std::size_t count) const {
  // A duplicate is walked because current closes its descriptor when replaced, and root_ must stay
  // open for later calls. With a count of 0 the duplicate itself is returned.
  const int root = ::dup(root_.get());
  if (root < 0) return Unexpected(last_error());
  UniqueFd current(root);
  for (std::size_t i = 0; i < count; ++i) {
    // The parent stays open until its child has been opened; the move assignment then closes it.
    KELVO_TRY(current, open_or_make_directory(current.get(), pieces[i]));
  }
  return current;
}

Expected<UniqueFd, std::error_code> DestinationTree::directory(
    const std::vector<std::string>& pieces) const {
  return walk(pieces, pieces.size());
}

Expected<UniqueFd, std::error_code> DestinationTree::create_file(
    const std::vector<std::string>& pieces) const {
  if (pieces.empty()) return Unexpected(std::make_error_code(std::errc::is_a_directory));
  KELVO_TRY(const UniqueFd parent, walk(pieces, pieces.size() - 1));
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader.
  const int fd = ::openat(parent.get(), pieces.back().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Unexpected(last_error());
  UniqueFd file(fd);
  // A FIFO or device planted under the destination is not written to.
  struct stat info {};
  // The open descriptor is examined rather than the name, so the answer holds for the very file
  // that will be written.
  if (::fstat(fd, &info) != 0) return Unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return Unexpected(std::make_error_code(std::errc::invalid_argument));
  return file;
}

Expected<UniqueFd, std::error_code> DestinationTree::parent(
    const std::vector<std::string>& pieces) const {
  if (pieces.empty()) return Unexpected(std::make_error_code(std::errc::is_a_directory));
  return walk(pieces, pieces.size() - 1);
}

Expected<void, std::error_code> write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    // If 4 of 10 bytes are taken, the next round offers the remaining 6. A call interrupted by a
    // signal is simply repeated.
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Unexpected(last_error());
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace kelvo::zip
