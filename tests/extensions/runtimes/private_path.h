#pragma once
// Points PATH at one directory for the holder's life, so a test decides which
// "codesign" (if any) the code signer finds.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvo::testing {

class PrivatePath {
 public:
  explicit PrivatePath(const std::filesystem::path& directory) {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", directory.c_str(), 1);
  }
  ~PrivatePath() {
    if (saved_)
      ::setenv("PATH", saved_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  PrivatePath(const PrivatePath&) = delete;
  PrivatePath& operator=(const PrivatePath&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace kelvo::testing
