#pragma once
// What the installs and the staged update share between download and swap:
// find their managed state, unpack on the blocking pool, read a manifest.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/extension_installer/extension_installer.h"
#include "kelvo/extension_lifecycle/directories.h"
#include "kelvo/extension_lifecycle/registry_state.h"

namespace kelvo::extension_installer {

struct Packaging {
  std::shared_ptr<ExtensionPackages> packages;
  std::shared_ptr<extension_lifecycle::ExtensionRegistryState> registry;
  std::shared_ptr<extension_lifecycle::ExtensionDirectories> directories;
};
Expected<Packaging, AppError> packaging_of(const host::ManagedState& app);

// extract_zip on the blocking pool, under the package caps.
boost::asio::awaitable<Installed> unpack(const ExtensionPackages& packages,
                                         std::filesystem::path archive,
                                         std::filesystem::path destination);
boost::asio::awaitable<Installed> verify_checksum_blocking(const ExtensionPackages& packages,
                                                           std::filesystem::path file,
                                                           std::string expected);

// The version in `folder`'s readable manifest; none when nothing readable is there.
std::optional<std::string> installed_version(const std::filesystem::path& folder);

}  // namespace kelvo::extension_installer
