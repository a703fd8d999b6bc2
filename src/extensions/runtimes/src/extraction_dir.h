#pragma once
// The directory an artifact is unpacked into: "kelvo-runtime-" and six
// random characters in the system's temporary directory, removed with its
// content when its owner drops it.

#include <filesystem>
#include <utility>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::runtimes {

class ExtractionDir {
 public:
  static Expected<ExtractionDir, AppError> create();
  ExtractionDir(ExtractionDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ExtractionDir& operator=(ExtractionDir&&) = delete;
  ~ExtractionDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ExtractionDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace kelvo::runtimes
