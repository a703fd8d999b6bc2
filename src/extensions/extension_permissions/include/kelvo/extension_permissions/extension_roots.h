#pragma once
// Where an extension's reach into the files ends: the user's home, and the application's own
// directories, which no extension reaches. The file access keeps the directories and registers
// itself as the ExtensionRootsSource, for the areas below it that read an extension's files too
// (the network's secret files).

#include <filesystem>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_permissions {

struct ExtensionRoots {
  std::filesystem::path home;
  std::vector<std::filesystem::path> protected_roots;
};

class ExtensionRootsSource {
 public:
  virtual ~ExtensionRootsSource() = default;
  // An error when home is unknown.
  virtual kelvo::Expected<ExtensionRoots, kelvo::AppError> extension_roots() const = 0;
};

}  // namespace kelvo::extension_permissions
