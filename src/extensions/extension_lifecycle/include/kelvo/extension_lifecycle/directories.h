#pragma once
// Where extensions live: the application data directory, the installed
// extensions inside it and the built-in features among the resources.

#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_lifecycle {

class ExtensionDirectories {
 public:
  ExtensionDirectories(std::filesystem::path app_data_dir, std::filesystem::path resource_dir)
      : app_data_dir_(std::move(app_data_dir)), resource_dir_(std::move(resource_dir)) {}

  const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
  // <data>/extensions, created with its parents when missing.
  Expected<std::string, AppError> extensions_dir() const;
  Expected<std::string, AppError> builtin_features_path() const;
  // The installed folders (directories, not links), in listing order; the
  // directory is not created.
  Expected<std::vector<std::string>, AppError> list_installed() const;

 private:
  std::filesystem::path app_data_dir_;
  std::filesystem::path resource_dir_;
};

}  // namespace kelvo::extension_lifecycle
