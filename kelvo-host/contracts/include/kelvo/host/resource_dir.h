#pragma once
// The read-only files installed with the program (<prefix>/share/org.kelvo beside <prefix>/bin):
// managed by the application before any area installs, for the areas that serve them.

#include <filesystem>

namespace kelvo::host {

struct ResourceDir {
  std::filesystem::path path;
};

}  // namespace kelvo::host
