#pragma once
// The user's home directory, when known: managed by the application before any
// area installs, for the areas that resolve paths under it.

#include <filesystem>
#include <optional>

namespace kelvo::host {

struct UserHome {
  std::optional<std::filesystem::path> path;
};

}  // namespace kelvo::host
