#pragma once
// Creating directories and files under the destination through directory
// descriptors (openat, mkdirat) that never follow a symbolic link, so a link
// already on disk or a path racing with us cannot redirect a write outside.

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

class DestinationTree {
 public:
  // Creates the destination and its parents (mode 0777 before the umask).
  static Expected<DestinationTree, std::error_code> open(const std::filesystem::path& destination);

  // Opens the directory at `pieces`, creating what is missing.
  Expected<UniqueFd, std::error_code> directory(const std::vector<std::string>& pieces) const;
  // Creates or truncates the file at `pieces` (its parents created as needed).
  Expected<UniqueFd, std::error_code> create_file(const std::vector<std::string>& pieces) const;
  // The directory holding `pieces`' last piece (created as needed), for the
  // *at calls that place links there.
  Expected<UniqueFd, std::error_code> parent(const std::vector<std::string>& pieces) const;

 private:
  explicit DestinationTree(UniqueFd root) : root_(std::move(root)) {}
  Expected<UniqueFd, std::error_code> walk(const std::vector<std::string>& pieces,
                                           std::size_t count) const;
  UniqueFd root_;
};

// Writes all of `bytes`, retrying short writes.
Expected<void, std::error_code> write_all(int fd, const std::uint8_t* bytes, std::size_t size);

}  // namespace kelvo::zip
