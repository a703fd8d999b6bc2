#pragma once
// The "fs" plug-in: real file access for the front end. Paths are checked
// against the permission scopes before these are called; here they are only
// required to be absolute. Blocking: call on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

struct FileInfo {
  bool is_directory = false;
  bool is_file = false;
  std::uint64_t size = 0;
  std::int64_t modified_millis = 0;  // since the Unix epoch
};

class FsPlugin {
 public:
  using Bytes = std::vector<std::uint8_t>;

  kelvo::Expected<Bytes, kelvo::AppError> read_file(const std::filesystem::path& path) const;
  kelvo::Expected<std::string, kelvo::AppError> read_text_file(
      const std::filesystem::path& path) const;
  // Replaces the file atomically (temporary file, then rename).
  kelvo::Expected<void, kelvo::AppError> write_file(const std::filesystem::path& path,
                                                    const Bytes& data) const;
  kelvo::Expected<void, kelvo::AppError> write_text_file(const std::filesystem::path& path,
                                                         const std::string& text) const;
  kelvo::Expected<std::vector<DirEntry>, kelvo::AppError> read_dir(
      const std::filesystem::path& path) const;
  kelvo::Expected<void, kelvo::AppError> create_dir(const std::filesystem::path& path,
                                                    bool recursive) const;
  kelvo::Expected<void, kelvo::AppError> remove(const std::filesystem::path& path,
                                                bool recursive) const;
  kelvo::Expected<void, kelvo::AppError> rename(const std::filesystem::path& from,
                                                const std::filesystem::path& to) const;
  kelvo::Expected<bool, kelvo::AppError> exists(const std::filesystem::path& path) const;
  kelvo::Expected<FileInfo, kelvo::AppError> stat(const std::filesystem::path& path) const;
};

}  // namespace kelvo::host
