/*
 * Opens directories and files below one destination so that no name or link can lead outside it.
 * DestinationTree holds a descriptor of the root, and walk() goes down from it one name at a time
 * with openat(), creating missing directories and resolving links itself instead of leaving them
 * to the kernel. directory(), create_file() and parent() are thin layers over walk() that differ
 * in how they treat the last name. Failures come back as error codes, with a category of their own
 * for paths that lead out.
 */
#include "destination_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>

namespace kelvo::zip {
namespace {

// Reads errno, so it has to be called before anything else can change it.
std::error_code last_error() { return {errno, std::system_category()}; }

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `name` must be a single path component, because O_NOFOLLOW guards just the last one. A link in
// its place makes the open fail, which walk() relies on to notice it.
Expected<UniqueFd, std::error_code> open_or_make_directory(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), kDirectoryFlags);
  if (fd < 0 && errno == ENOENT) {
    // EEXIST is accepted because something else may have created the name since the first open;
    // the second open then checks what it is.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
      return Unexpected(last_error());
    fd = ::openat(parent, name.c_str(), kDirectoryFlags);
  }
  if (fd < 0) return Unexpected(last_error());
  return UniqueFd(fd);
}

// Opens `names` below `root`, each a real directory: nothing is created and
// no link followed.
Expected<UniqueFd, std::error_code> open_real(int root, const std::vector<std::string>& names) {
  // Works on a duplicate, so the caller's root descriptor stays open when `current` is replaced or
  // closed. With no names, the result is the root itself.
  const int copy = ::dup(root);
  if (copy < 0) return Unexpected(last_error());
  UniqueFd current(copy);
  for (const std::string& name : names) {
    const int fd = ::openat(current.get(), name.c_str(), kDirectoryFlags);
    if (fd < 0) return Unexpected(last_error());
    current = UniqueFd(fd);
  }
  return current;
}

// As the kernel allows when resolving a path (MAXSYMLINKS).
constexpr int kMaxLinksFollowed = 40;

class DestinationCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kelvo::zip::destination"; }
  std::string message(int) const override { return "the path leads outside the destination"; }
};

std::error_code outside_error() { return {1, destination_category()}; }

// Drops empty pieces but keeps "." and "..": "/a//b/" gives a, b.
std::vector<std::string> pieces_of(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The text of the link `name` in `parent`; nothing when it is not a link.
std::optional<std::string> link_text(int parent, const std::string& name) {
  std::array<char, 4096> text{};
  const ssize_t length = ::readlinkat(parent, name.c_str(), text.data(), text.size());
  // readlinkat() cuts a long target without saying so, so a completely filled buffer counts as
  // unreadable.
  if (length < 0 || static_cast<std::size_t>(length) == text.size()) return std::nullopt;
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// How many leading pieces of an absolute link target spell the destination
// itself; nothing when the target does not lie inside it. Only the canonical
// spelling counts: a target reaching the destination through other links
// is taken as leading out.
std::optional<std::size_t> destination_prefix(const std::vector<std::string>& target,
                                              const std::vector<std::string>& root) {
  // For the target /srv/./out/a and the root srv, out, the "." is skipped and the result is 3,
  // leaving just a. A ".." within the prefix matches no root piece, so such a target is refused.
  std::size_t matched = 0, used = 0;
  for (; used < target.size() && matched < root.size(); ++used) {
    if (target[used] == ".") continue;
    if (target[used] != root[matched]) return std::nullopt;
    ++matched;
  }
  if (matched < root.size()) return std::nullopt;
  return used;
}

}  // namespace

const std::error_category& destination_category() {
  // Error categories compare by address, so there has to be a single instance.
  static const DestinationCategory category;
  return category;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    // Leaves the other object without a descriptor, so its destructor doesn't close the one moved
    // here.
    other.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<DestinationTree, std::error_code> DestinationTree::open(
    const std::filesystem::path& destination, LinkPolicy links) {
  std::error_code error;
  std::filesystem::create_directories(destination, error);
  if (error) return Unexpected(error);
  // The canonical path is kept as pieces, to be compared with absolute link targets later.
  const std::filesystem::path canonical = std::filesystem::canonical(destination, error);
  if (error) return Unexpected(error);
  // No O_NOFOLLOW here: the destination itself may be a link, and the restrictions start below it.
  const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Unexpected(last_error());
  return DestinationTree(UniqueFd(fd), pieces_of(canonical.string()), links);
}

// The directories entered are kept as names below the root, not descriptors,
// so a deep path holds one descriptor; ".." reopens its parent from the root
// through real directories only.
Expected<UniqueFd, std::error_code> DestinationTree::walk(const std::vector<std::string>& pieces,
                                                          std::size_t count) const {
  KELVO_TRY(UniqueFd current, open_real(root_.get(), {}));
  std::vector<std::string> entered;
  // Works as a queue of names still to visit; a link's target is put at its front. With l linking
  // to a/b, the path l/../c becomes a, b, .., c and ends in a/c, as the kernel would resolve it.
  std::deque<std::string> pending(pieces.begin(), pieces.begin() + static_cast<long>(count));
  int links_followed = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // At the root there is nothing to go up to, so ".." here would leave the destination.
      if (entered.empty()) return Unexpected(outside_error());
      entered.pop_back();
      KELVO_TRY(current, open_real(root_.get(), entered));
      continue;
    }
    auto opened = open_or_make_directory(current.get(), name);
    if (opened) {
      current = std::move(*opened);
      entered.push_back(std::move(name));
      continue;
    }
    // Both codes can come from opening a link with these flags, but "not a directory" also fits a
    // plain file; link_text() tells them apart, and the file keeps its original error.
    if (links_ == LinkPolicy::Refuse ||
        (opened.error() != std::errc::too_many_symbolic_link_levels &&
         opened.error() != std::errc::not_a_directory))
      return Unexpected(opened.error());
    const auto target = link_text(current.get(), name);
    if (!target) return Unexpected(opened.error());
    // Ends link loops, which would otherwise keep refilling `pending`.
    if (++links_followed > kMaxLinksFollowed)
      return Unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::vector<std::string> next = pieces_of(*target);
    if (target->starts_with('/')) {
      const auto inside_from = destination_prefix(next, root_pieces_);
      if (!inside_from) return Unexpected(outside_error());
      next.erase(next.begin(), next.begin() + static_cast<long>(*inside_from));
      // The rest of an absolute target counts from the root, so `entered` and `current` go back
      // there together.
      entered.clear();
      KELVO_TRY(current, open_real(root_.get(), entered));
    }
    pending.insert(pending.begin(), next.begin(), next.end());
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
  // O_NOFOLLOW refuses a link as the last name under either policy. O_NONBLOCK keeps the open from
  // waiting on a FIFO that has no reader.
  const int fd = ::openat(parent.get(), pieces.back().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Unexpected(last_error());
  UniqueFd file(fd);
  // A FIFO or device planted under the destination is not written to.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return Unexpected(std::make_error_code(std::errc::invalid_argument));
  return file;
}

Expected<UniqueFd, std::error_code> DestinationTree::parent(
    const std::vector<std::string>& pieces) const {
  if (pieces.empty()) return Unexpected(std::make_error_code(std::errc::is_a_directory));
  // The last name is neither opened nor checked; the directories before it are created if missing.
  return walk(pieces, pieces.size() - 1);
}

// write() may take fewer bytes than asked, so the loop moves on by what was written. After an
// error, part of the data may already be in the file.
Expected<void, std::error_code> write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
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
