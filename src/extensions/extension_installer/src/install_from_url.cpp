// Installing a store download: https only, digest checked when the store gave
// one, the package checked in a staging root and swapped in with a backup, so
// a failed reinstall keeps the working installation.

#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_discovery/discovery.h"
#include "kelvo/extension_installer/download.h"
#include "kelvo/extension_installer/extension_installer.h"
#include "kelvo/extension_installer/package_checks.h"
#include "kelvo/extension_installer/package_flow.h"
#include "kelvo/host/managed_state.h"
#include "log_source.h"

namespace kelvo::extension_installer {

// Makes no version comparison, unlike the file install: the same or an older version replaces the
// installed one.
boost::asio::awaitable<Installed> install_from_url(const host::ManagedState& app,
                                                   UrlInstall request) {
  log_info(kLogSource, "Attempting to install extension '" + request.extension_name +
                           "' (ID: " + request.extension_id + ", Version: " + request.version +
                           ") from URL: " + request.download_url);
  auto context = packaging_of(app);
  if (!context) co_return Unexpected(std::move(context).error());
  // Trimming serves this test alone. The URL is used as given, so one with a leading space passes
  // here and fails the https check below.
  if (utf8::trim_white_space(request.download_url).empty())
    co_return Unexpected(AppError::validation("Download URL is required and cannot be empty"));
  // The id becomes a lock key and a folder name below, so it is checked before either use.
  if (auto valid = extension_discovery::validate_extension_id(request.extension_id); !valid)
    co_return valid;
  if (auto allowed = refuse_host_id(request.extension_id); !allowed) co_return allowed;

  // The id is known up front, so the lock covers the download too. A second install of the same id
  // waits until this one has finished or failed.
  auto held_pending = context->registry->update_locks().lock_async(request.extension_id);
  auto held = co_await std::move(held_pending);
  // Must come before the download, which does not test the scheme of its first URL.
  if (auto secure = validate_download_url(request.download_url); !secure) co_return secure;
  log_info(kLogSource, "Downloading extension from: " + request.download_url);
  auto downloaded_pending =
      download_to_temp_file(request.download_url, context->packages->download());
  // Owns the temporary file, so it has to stay in scope until unpacking has finished.
  auto downloaded = co_await std::move(downloaded_pending);
  if (!downloaded) co_return Unexpected(std::move(downloaded).error());
  log_info(kLogSource, "Extension downloaded successfully to temporary file: " +
                           debug_path(downloaded->path()));
  // Comes before unpacking, so an archive with the wrong digest is never extracted. Without a
  // checksum in the request the step is skipped.
  if (request.checksum) {
    auto verified_pending =
        verify_checksum_blocking(*context->packages, downloaded->path(), *request.checksum);
    auto verified = co_await std::move(verified_pending);
    if (!verified) co_return verified;
  }

  auto extensions_dir = context->directories->extensions_dir();
  if (!extensions_dir) co_return Unexpected(std::move(extensions_dir).error());
  auto& files = context->packages->files();
  // Created only once the download has passed its checks, so a failure up to here leaves the
  // extensions folder untouched.
  auto staging = StagingRoot::create(*extensions_dir, files);
  if (!staging) co_return Unexpected(std::move(staging).error());
  const auto package = staging->package();
  const auto target = std::filesystem::path(*extensions_dir) / request.extension_id;
  // The log names the final folder, but the files go to the staging package first and reach the
  // target in swap_in.
  log_info(kLogSource, "Extracting extension to: " + debug_path(target));
  auto unpacked_pending = unpack(*context->packages, downloaded->path(), package);
  auto unpacked = co_await std::move(unpacked_pending);
  if (!unpacked) co_return unpacked;

  // Nothing goes live unless it is a complete package of the id asked for.
  auto manifest = extension_discovery::read_manifest(package / "manifest.json");
  if (!manifest) co_return Unexpected(std::move(manifest).error());
  // The target folder and the lock both come from the requested id. A package with another id
  // would land in the wrong folder without its own lock. Equality also carries the earlier host id
  // refusal over to the manifest.
  if (manifest->id != request.extension_id)
    co_return Unexpected(AppError::validation("Package manifest ID '" + manifest->id +
                                              "' does not match the requested extension '" +
                                              request.extension_id + "'"));
  if (auto complete = validate_package_structure(package, *manifest); !complete) co_return complete;
  if (auto refusal = platform_refusal(*manifest))
    co_return Unexpected(AppError::validation(
        "Extension '" + request.extension_name + "' does not support " + refusal->platform +
        " (supported platforms: " + refusal->supported_text("none declared") + ")"));

  extension_discovery::write_icon_copies(*manifest, package);  // they travel with the package
  // If the new package cannot be moved in, swap_in tries to put the old folder back before it
  // returns the error.
  if (auto swapped = swap_in(files, target, *staging); !swapped) co_return swapped;
  log_info(kLogSource, "Extension '" + request.extension_name + "' installed successfully to " +
                           debug_path(target));
  // Reached only after a successful swap, so listeners that reload find the new version.
  event_bridge::bridge_emit(app, "extensions_updated", nullptr);
  co_return Installed{};
}

}  // namespace kelvo::extension_installer
