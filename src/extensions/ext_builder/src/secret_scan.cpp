/*
 * Searches a folder tree for a byte string, using an explicit stack of folders instead of
 * recursion. The entry point trims the secret and hands it to a walk object, whose loop takes one
 * entry at a time and either pushes a folder, resolves a link, reads a file or passes on. One set
 * of device and inode pairs is shared by all these paths, so what can be reached under several
 * names is handled once. Results have three outcomes on the way up: an error or a path ends the
 * walk, and an empty optional means go on.
 */
#include "secret_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "kelvo/base/utf8.h"

namespace kelvo::ext_builder {

namespace {

// Each file is read through a window of this size (or of the secret's own
// length when that is longer), so memory stays bounded whatever the files hold.
constexpr std::size_t kScanWindowBytes = std::size_t{1} << 20;

AppError scan_io_error(int error) {
  return AppError::io(std::error_code(error, std::generic_category()));
}

// Inode numbers are unique only within one file system, so the device belongs to the identity.
struct ScannedNode {
  dev_t device;
  ino_t inode;
  bool operator==(const ScannedNode&) const = default;
};
struct ScannedNodeHash {
  std::size_t operator()(const ScannedNode& node) const {
    // Different nodes may share a hash, and the equality above tells them apart: inode 10 on
    // device 2 and inode 9 on device 33 both give 312 before hashing.
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(node.inode) * 31 +
                                      static_cast<std::uint64_t>(node.device));
  }
};

struct ListedEntry {
  std::string name;
  unsigned char type;  // a dirent d_type
};

// A folder's listing is read in full before its entries are visited, so no directory handle stays
// open while the walk goes deeper. `next` is where the walk resumes once a subfolder is done.
struct ScanFrame {
  std::string folder;
  std::vector<ListedEntry> entries;
  std::size_t next = 0;
};

bool is_skipped_folder(std::string_view name) { return name == "node_modules" || name == ".git"; }

struct ScanDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Good for one run, since the set of seen nodes is not cleared. The needle is a view, so the
// secret must outlive the walk, and it must not be empty.
class SecretWalk {
 public:
  SecretWalk(std::string root, std::string_view needle)
      : root_(std::move(root)),
        needle_(needle),
        buffer_(std::max(kScanWindowBytes, needle.size()) + needle.size()) {}

  Expected<std::optional<std::string>, AppError> run() {
    struct stat info {};
    // stat follows links, so the root itself may be a symbolic link to a folder.
    if (::stat(root_.c_str(), &info) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return Unexpected(scan_io_error(errno));
    }
    if (!S_ISDIR(info.st_mode)) return Unexpected(scan_io_error(ENOTDIR));
    // Link targets are compared in resolved form, so the root must be resolved too; otherwise a
    // link above it would make inner targets look like outer ones.
    char* resolved = ::realpath(root_.c_str(), nullptr);
    if (resolved == nullptr) return Unexpected(scan_io_error(errno));
    real_root_ = resolved;
    std::free(resolved);
    seen_.insert({info.st_dev, info.st_ino});

    std::vector<ScanFrame> stack;
    if (auto opened = enter(root_, stack); !opened) return Unexpected(std::move(opened).error());
    while (!stack.empty()) {
      ScanFrame& frame = stack.back();
      if (frame.next == frame.entries.size()) {
        stack.pop_back();
        continue;
      }
      // The entry is copied and the path built before the visit, because visiting may push a
      // frame, and a growing vector would leave `frame` dangling.
      const ListedEntry entry = frame.entries[frame.next++];
      std::string path = frame.folder + "/" + entry.name;
      auto hit = visit(std::move(path), entry, stack);
      if (!hit) return Unexpected(std::move(hit).error());
      if (*hit) return std::move(*hit);
    }
    return std::nullopt;
  }

 private:
  // The folder's entries, pushed for walking; a folder gone meanwhile reads as empty.
  Expected<void, AppError> enter(const std::string& folder, std::vector<ScanFrame>& stack) {
    std::unique_ptr<DIR, ScanDirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
      if (errno == ENOENT) return {};
      return Unexpected(scan_io_error(errno));
    }
    ScanFrame frame{folder, {}, 0};
    for (;;) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      const dirent* found = ::readdir(dir.get());
      if (found == nullptr) {
        if (errno != 0) return Unexpected(scan_io_error(errno));
        break;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      frame.entries.push_back({std::string(name), found->d_type});
    }
    stack.push_back(std::move(frame));
    return {};
  }

  // The hit's path, none to go on, or the failure of the whole scan.
  Expected<std::optional<std::string>, AppError> visit(std::string path, const ListedEntry& entry,
                                                       std::vector<ScanFrame>& stack) {
    unsigned char type = entry.type;
    // Some file systems do not report a type in the listing. lstat is used so that a link still
    // shows as a link and goes through the containment check.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return Unexpected(scan_io_error(errno));
      }
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISREG(info.st_mode) ? DT_REG
             : S_ISLNK(info.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    if (type == DT_LNK) return follow_link(std::move(path), entry.name, stack);
    if (type == DT_DIR) {
      if (is_skipped_folder(entry.name)) return std::nullopt;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return Unexpected(scan_io_error(errno));
      }
      // The entry may have been replaced since it was listed, so its kind is checked again. Only a
      // real folder reaches the insert, which fails for one already walked.
      if (!S_ISDIR(info.st_mode) || !seen_.insert({info.st_dev, info.st_ino}).second)
        return std::nullopt;
      if (auto opened = enter(path, stack); !opened) return Unexpected(std::move(opened).error());
      return std::nullopt;
    }
    // If the file has become a link since the listing, O_NOFOLLOW makes the open fail, and that
    // fails the scan instead of reading past the containment check.
    if (type == DT_REG) return search_file(std::move(path), O_NOFOLLOW);
    return std::nullopt;  // sockets, pipes and devices hold no source
  }

  Expected<std::optional<std::string>, AppError> follow_link(std::string path,
                                                             const std::string& name,
                                                             std::vector<ScanFrame>& stack) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      // A dangling link, or a loop of links, leads to nothing that could be read.
      if (errno == ENOENT || errno == ELOOP) return std::nullopt;
      return Unexpected(scan_io_error(errno));
    }
    std::string target = resolved;
    std::free(resolved);
    // A shared prefix is not enough: with root /ext/a, the target /ext/ab/x starts with it, but
    // the next character is 'b' and not a slash, so it lies outside.
    const bool inside = target == real_root_ ||
                        (target.size() > real_root_.size() && target.starts_with(real_root_) &&
                         target[real_root_.size()] == '/');
    if (!inside)
      return Unexpected(
          AppError::io("symbolic link leads outside the extension folder: " + utf8::lossy(path)));
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return Unexpected(scan_io_error(errno));
    }
    if (S_ISDIR(info.st_mode)) {
      if (is_skipped_folder(name) || !seen_.insert({info.st_dev, info.st_ino}).second)
        return std::nullopt;
      if (auto opened = enter(target, stack); !opened) return Unexpected(std::move(opened).error());
      return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    auto found = search_file(target, 0);
    if (!found || !*found) return found;
    return utf8::lossy(path);  // named as the folder shows it
  }

  Expected<std::optional<std::string>, AppError> search_file(std::string path, int extra_flags) {
    // O_NONBLOCK keeps the open from waiting for a writer if a pipe has taken the file's place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags);
    if (fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      return Unexpected(scan_io_error(errno));
    }
    FdCloser closer{fd};
    struct stat info {};
    // The checks are made on the open descriptor, so they concern the very file that is read,
    // whatever happens to its path.
    if (::fstat(fd, &info) != 0) return Unexpected(scan_io_error(errno));
    // Replaced by something else since it was listed: not a file to read.
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    if (!seen_.insert({info.st_dev, info.st_ino}).second) return std::nullopt;
    // A file shorter than the needle cannot hold it. A reported size of 0 is still read, since
    // files such as those in procfs report 0 and yet have content.
    if (static_cast<std::uint64_t>(info.st_size) < needle_.size() && info.st_size > 0)
      return std::nullopt;
    auto holds = file_holds_needle(fd);
    if (!holds) return Unexpected(std::move(holds).error());
    if (!*holds) return std::nullopt;
    return utf8::lossy(path);
  }

  // Window by window, keeping the last needle-length-minus-one bytes of one
  // window before the next, so a match across two reads is found.
  Expected<bool, AppError> file_holds_needle(int fd) {
    const std::size_t window = buffer_.size() - needle_.size();
    const std::size_t carry = needle_.size() - 1;
    std::size_t kept = 0;
    for (;;) {
      // At most needle length minus one bytes are kept, so kept plus window stays within the
      // buffer.
      const ssize_t got = ::read(fd, buffer_.data() + kept, window);
      if (got < 0) {
        if (errno == EINTR) continue;
        return Unexpected(scan_io_error(errno));
      }
      if (got == 0) return false;
      const std::size_t filled = kept + static_cast<std::size_t>(got);
      if (filled >= needle_.size() &&
          ::memmem(buffer_.data(), filled, needle_.data(), needle_.size()) != nullptr)
        return true;
      // With the needle "abcd", three bytes are carried: a window ending in "xab" followed by "cd"
      // is searched as "xabcd". After a short read everything filled may be kept. The ranges can
      // overlap, hence memmove.
      kept = std::min(filled, carry);
      std::memmove(buffer_.data(), buffer_.data() + filled - kept, kept);
    }
  }

  std::string root_;
  std::string real_root_;
  std::string_view needle_;
  std::vector<char> buffer_;
  std::unordered_set<ScannedNode, ScannedNodeHash> seen_;
};

}  // namespace

Expected<std::optional<std::string>, AppError> scan_extension_for_secret(
    const std::filesystem::path& folder, std::string_view secret) {
  const std::string_view needle = utf8::trim_white_space(secret);
  // This must come before the walk: an empty needle would make the carry length wrap around.
  if (needle.empty()) return std::nullopt;
  std::string root = folder.string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return SecretWalk(std::move(root), needle).run();
}

}  // namespace kelvo::ext_builder
