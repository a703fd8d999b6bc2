#pragma once
// A fresh directory for one test, named after it, removed afterwards.

#include <unistd.h>

#include <filesystem>
#include <string>

namespace kelvo::calculator::testing {

class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("kelvo-calc-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path rates_file() const { return path_ / "calculator" / "rates.json"; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvo::calculator::testing
