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
  std::optional<std::vector<DirEntry>> list(const std::string& folder) override {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return std::nullopt;
    std::vector<DirEntry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      struct stat status {};
      const bool read =
          ::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
      entries.push_back(
          {entry->d_name, entry->d_type, read ? std::optional<struct stat>(status) : std::nullopt});
    }
    return entries;
  }

  std::optional<struct stat> lstat(const std::string& path) override {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
  }

  std::optional<std::string> read_file(const std::string& path) override {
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
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
};

}  // namespace

std::shared_ptr<WalkFileSystem> real_walk_file_system() {
  static const auto file_system = std::make_shared<RealWalkFileSystem>();
  return file_system;
}

}  // namespace kelvo::file_index
