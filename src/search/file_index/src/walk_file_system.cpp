/*
 * Implements WalkFileSystem with Linux system calls and fills the listing that a walk reuses.
 * Failures come back as false, an empty optional or an entry without a status, which the walk then
 * tries to read by path. The implementation holds no state of its own, so one shared object can
 * serve several walking threads.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "walker.h"

namespace kelvo::file_index {
namespace {

class RealWalkFileSystem final : public WalkFileSystem {
 public:
  bool list(const std::string& folder, Listing& out) override {
    out.clear();
    // O_DIRECTORY makes the open fail for anything but a folder; a link to a folder is followed
    // here, so a root may be one.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Read straight from the system in large runs: a whole folder of the
    // usual size in one call, into a buffer that costs no allocation.
    alignas(struct dirent64) char buffer[32 * 1024];
    for (;;) {
      const ssize_t filled = ::getdents64(fd, buffer, sizeof buffer);
      if (filled < 0 && errno == EINTR) continue;
      // Zero marks the end of the folder; an error ends the reading too, and the entries gathered
      // so far are kept.
      if (filled <= 0) break;
      for (ssize_t at = 0; at < filled;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        // Records vary in length. The step comes before the test for "." and "..", or skipping one
        // would read it again forever.
        at += entry->d_reclen;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // The reference holds only until the next add, which may move the entries, so the status
        // is filled in at once.
        auto& added = out.add(name, entry->d_type);
        added.has_status = ::fstatat(fd, entry->d_name, &added.status, AT_SYMLINK_NOFOLLOW) == 0;
      }
    }
    ::close(fd);
    return true;
  }

  std::optional<struct stat> lstat(const std::string& path) override {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
  }

  std::optional<std::string> read_file(const std::string& path) override {
    // O_NOFOLLOW: an ignore file that is itself a symbolic link is not read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string contents;
    char chunk[8192];
    // Ignore files are small; a huge one is read only so far.
    constexpr std::size_t kMaxIgnoreFileBytes = 4 << 20;
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      contents.append(chunk, static_cast<std::size_t>(n));
      if (contents.size() >= kMaxIgnoreFileBytes) break;
    }
    ::close(fd);
    return contents;
  }

  bool is_directory(const std::string& path) override {
    struct stat status {};
    // Unlike lstat, follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
};

}  // namespace

WalkFileSystem::Listing::Entry& WalkFileSystem::Listing::add(std::string_view name,
                                                             unsigned char type) {
  // Stored as an offset, since appending may move the names: after "a.txt" the next name starts at
  // 5.
  const auto name_at = static_cast<std::uint32_t>(names_.size());
  names_.append(name);
  return entries_.emplace_back(name_at, static_cast<std::uint32_t>(name.size()), type);
}

std::shared_ptr<WalkFileSystem> real_walk_file_system() {
  static const auto file_system = std::make_shared<RealWalkFileSystem>();
  return file_system;
}

}  // namespace kelvo::file_index
