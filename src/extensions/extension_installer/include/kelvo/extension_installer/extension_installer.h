#pragma once
// Putting extension packages on disk: from a package file the user picked and
// from a store download. Both unpack into a staging root inside the
// extensions directory, check the package there and swap it in with a backup
// of the installed version, so a failed install keeps the working one.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_installer/staging.h"

namespace kelvo::host {
class ManagedState;
class TaskExecutor;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::extension_installer {

struct DownloadOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  // PEM certificates trusted in place of the system store; empty: the system store.
  std::string trust_anchor_pem;
  // A package that could not be unpacked under the extraction cap is refused while it downloads.
  std::uint64_t max_bytes = 1ull << 30;
  unsigned max_redirects = 5;
};

// Managed state: what installs and updates share.
class ExtensionPackages {
 public:
  explicit ExtensionPackages(host::TaskExecutor& blocking, DownloadOptions download = {},
                             std::shared_ptr<FileOperations> files = nullptr);

  // Unpacking and digests run here, never on an async worker.
  host::TaskExecutor& blocking() const { return blocking_; }
  const DownloadOptions& download() const { return download_; }
  FileOperations& files() const { return *files_; }

 private:
  host::TaskExecutor& blocking_;
  DownloadOptions download_;
  std::shared_ptr<FileOperations> files_;
};

struct UrlInstall {
  std::string download_url;
  std::string extension_id;
  std::string extension_name;
  std::string version;
  std::optional<std::string> checksum;
};

using Installed = Expected<void, AppError>;

// Both need ExtensionPackages, ExtensionRegistryState and ExtensionDirectories in `app`.
boost::asio::awaitable<Installed> install_from_file(const host::ManagedState& app,
                                                    std::string file_path);
boost::asio::awaitable<Installed> install_from_url(const host::ManagedState& app,
                                                   UrlInstall request);

// Registers ExtensionPackages on the blocking pool.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::extension_installer
