#pragma once
// The real renames and removals of FileOperations, except the calls a test
// lists to fail (counted from 1 per kind), so every failure path of a swap
// can be driven without permissions (CI runs as root).

#include <memory>
#include <set>
#include <system_error>

#include "kelvo/extension_installer/staging.h"

namespace kelvo::testing {

class FailingFileOperations final : public extension_installer::FileOperations {
 public:
  std::set<int> failing_renames;
  std::set<int> failing_removals;

  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (failing_renames.contains(++renames_))
      return std::make_error_code(std::errc::device_or_resource_busy);
    return real_->rename(from, to);
  }
  std::error_code remove_all(const std::filesystem::path& target) override {
    if (failing_removals.contains(++removals_))
      return std::make_error_code(std::errc::permission_denied);
    return real_->remove_all(target);
  }

 private:
  std::shared_ptr<extension_installer::FileOperations> real_ =
      extension_installer::real_file_operations();
  int renames_ = 0;
  int removals_ = 0;
};

}  // namespace kelvo::testing
