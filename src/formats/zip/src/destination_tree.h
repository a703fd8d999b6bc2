#pragma once
// Creating directories and files under the destination through directory
// descriptors (openat, mkdirat), so a link already on disk or a path racing
// with us cannot redirect a write outside. Links on the way are either never
// followed or followed only while they stay inside the destination.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::zip {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// How a walk treats a symbolic link met among the directories on the way.
enum class LinkPolicy {
  Refuse,        // the walk fails: ZIP packages never hold links
  FollowInside,  // followed (chains too) while every step resolves inside
};

// The error of a walk whose links lead outside the destination.
const std::error_category& destination_category();

class DestinationTree {
 public:
  // Creates the destination and its parents (mode 0777 before the umask).
  static Expected<DestinationTree, std::error_code> open(const std::filesystem::path& destination,
                                                         LinkPolicy links = LinkPolicy::Refuse);

  // Opens the directory at `pieces`, creating what is missing.
  Expected<UniqueFd, std::error_code> directory(const std::vector<std::string>& pieces) const;
  // Creates or truncates the file at `pieces` (its parents created as needed);
  // a link in the last place is never followed.
  Expected<UniqueFd, std::error_code> create_file(const std::vector<std::string>& pieces) const;
  // The directory holding `pieces`' last piece (created as needed), for the
  // *at calls that place links there.
  Expected<UniqueFd, std::error_code> parent(const std::vector<std::string>& pieces) const;

 private:
  DestinationTree(UniqueFd root, std::vector<std::string> root_pieces, LinkPolicy links)
      : root_(std::move(root)), root_pieces_(std::move(root_pieces)), links_(links) {}
  Expected<UniqueFd, std::error_code> walk(const std::vector<std::string>& pieces,
                                           std::size_t count) const;

  UniqueFd root_;
  std::vector<std::string> root_pieces_;  // the destination's canonical absolute path
  LinkPolicy links_;
};

// Writes all of `bytes`, retrying short writes.
Expected<void, std::error_code> write_all(int fd, const std::uint8_t* bytes, std::size_t size);

}  // namespace kelvo::zip
