#pragma once
// The file a command reads is the file it checked: paths are opened without
// blocking (a FIFO or device cannot hang the call) and what the descriptor
// holds is judged again before a byte is read.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::file_access {

class OpenedFile {
 public:
  OpenedFile(int fd, const struct stat& info) : fd_(fd), info_(info) {}
  OpenedFile(OpenedFile&& other) noexcept : fd_(other.fd_), info_(other.info_) { other.fd_ = -1; }
  OpenedFile& operator=(OpenedFile&&) = delete;
  ~OpenedFile();

  int fd() const { return fd_; }
  // From the descriptor, taken when it was opened.
  const struct stat& info() const { return info_; }

 private:
  int fd_;
  struct stat info_;
};

// Runs between the checks and the open; tests swap the path there.
using BeforeOpenHook = std::function<void(const std::filesystem::path&)>;

// For an extension: `resolved` is opened without following a final link;
// the descriptor's own path must pass `recheck` and hold a regular file.
kelvo::Expected<OpenedFile, kelvo::AppError> open_scoped_regular(
    const std::filesystem::path& resolved,
    const std::function<kelvo::Expected<void, kelvo::AppError>(const std::filesystem::path&)>&
        recheck,
    const BeforeOpenHook& before_open);

// For the host windows: the path as given (links followed), a regular file.
kelvo::Expected<OpenedFile, kelvo::AppError> open_host_regular(const std::filesystem::path& path);

// The path the system reports for an open descriptor.
kelvo::Expected<std::filesystem::path, kelvo::AppError> descriptor_path(int fd);

// The canonical form of an existing path (links, "." and ".." resolved), in
// one walk: the path is opened as a location only (O_PATH opens nothing of
// the file itself, so a device or FIFO is not touched) and named by its
// descriptor. The errors are those of the walk, as realpath gives them.
// `info`, when given, receives the metadata of what the path names.
kelvo::Expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path, struct stat* info = nullptr);

}  // namespace kelvo::file_access
