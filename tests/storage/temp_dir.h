/*
 * Ties a directory to one object, which cannot be copied, so no two objects delete the same path.
 */
#pragma once
// A fresh directory under the system temporary directory, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelvo::storage::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so it needs a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-storage-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvo::storage::testing
