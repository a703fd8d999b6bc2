#pragma once
// The listing with what the index does not keep of an entry: the window
// class its windows carry, by which a window finds its application.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/applications/scan.h"
#include "kelvo/search/item.h"

namespace kelvo::applications {

struct ListedApplication {
  search::Application app;
  std::optional<std::string> window_class;  // StartupWMClass
};

// As list_applications.
std::vector<ListedApplication> list_application_entries(
    const ScanEnvironment& env, const std::vector<std::filesystem::path>& extra_folders,
    DesktopEntryCache* cache);

}  // namespace kelvo::applications
