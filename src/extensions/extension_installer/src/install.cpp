// The installer's managed state and the steps both installs share.

#include "kelvo/extension_installer/extension_installer.h"

#include "kelvo/extension_discovery/discovery.h"
#include "kelvo/extension_installer/download.h"
#include "kelvo/extension_installer/package_flow.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/zip/extract.h"

namespace kelvo::extension_installer {

namespace {

// A step that throws failed at the file system.
constexpr host::BlockingTask kFileStep{{}, &AppError::io};

}  // namespace

// A null files selects the real file system operations.
ExtensionPackages::ExtensionPackages(host::TaskExecutor& blocking, DownloadOptions download,
                                     std::shared_ptr<FileOperations> files)
    : blocking_(blocking),
      download_(std::move(download)),
      files_(files ? std::move(files) : real_file_operations()) {}

// Has to run before either install, because packaging_of fails until an ExtensionPackages is
// registered. Download options and file operations keep their defaults here.
void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<ExtensionPackages>(env.blocking));
}

// Looks up the three states together and fails if one is missing, so callers use the pointers
// without testing them again.
Expected<Packaging, AppError> packaging_of(const host::ManagedState& app) {
  Packaging out{app.try_get<ExtensionPackages>(),
                app.try_get<extension_lifecycle::ExtensionRegistryState>(),
                app.try_get<extension_lifecycle::ExtensionDirectories>()};
  if (!out.packages || !out.registry || !out.directories)
    return Unexpected(AppError::other("the extension installer is not installed"));
  return out;
}

boost::asio::awaitable<Installed> unpack(const ExtensionPackages& packages,
                                         std::filesystem::path archive,
                                         std::filesystem::path destination) {
  zip::ExtractLimits limits;
  // The download limit also bounds what unpacking may write, so a small archive cannot expand past
  // it. It applies to picked files as well, which were never downloaded.
  limits.max_written_bytes = packages.download().max_bytes;
  // The job captures its own copies of the paths and limits, so it does not refer to this
  // coroutine's frame while it runs on the blocking executor.
  auto pending = host::await_blocking(
      packages.blocking(), kFileStep,
      [archive, destination, limits] { return zip::extract_zip(archive, destination, limits); });
  auto result = co_await std::move(pending);
  co_return result;
}

boost::asio::awaitable<Installed> verify_checksum_blocking(const ExtensionPackages& packages,
                                                           std::filesystem::path file,
                                                           std::string expected) {
  // Hashing reads the whole file, so it runs on the blocking executor instead of holding up the
  // coroutine's thread.
  auto pending = host::await_blocking(packages.blocking(), kFileStep,
                                      [file, expected] { return verify_checksum(file, expected); });
  auto result = co_await std::move(pending);
  co_return result;
}

std::optional<std::string> installed_version(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return std::nullopt;
  auto manifest = extension_discovery::read_manifest(folder / "manifest.json");
  // A folder without a readable manifest counts as no installed version, so a file install can
  // replace a broken installation.
  if (!manifest) return std::nullopt;
  return manifest->version;
}

}  // namespace kelvo::extension_installer
