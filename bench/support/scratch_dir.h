#pragma once
// A benchmark run's own directory on tmpfs, so that disk speed is not what
// is measured: emptied when made, removed at exit.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvo::bench {

class ScratchDir {
 public:
  // `name` tells the benchmark's directory from another's.
  explicit ScratchDir(std::string_view name)
      : path_("/dev/shm/kelvo-" + std::string(name) + "-" + std::to_string(::getpid())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvo::bench
