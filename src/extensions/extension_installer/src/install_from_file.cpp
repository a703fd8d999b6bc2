// Installing a package file the user picked: unpacked and checked in a
// staging root beside the installed extensions, then swapped in only when it
// raises the installed version.

#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_discovery/discovery.h"
#include "kelvo/extension_installer/extension_installer.h"
#include "kelvo/extension_installer/package_checks.h"
#include "kelvo/extension_installer/package_flow.h"
#include "kelvo/host/managed_state.h"
#include "log_source.h"

namespace kelvo::extension_installer {

// The app reference must stay valid until the coroutine ends, since the event is emitted through
// it after the last wait.
boost::asio::awaitable<Installed> install_from_file(const host::ManagedState& app,
                                                    std::string file_path) {
  auto context = packaging_of(app);
  if (!context) co_return Unexpected(std::move(context).error());
  // Checked first, so a wrong path costs neither a staging folder nor any unpacking.
  if (auto valid = validate_file_path(file_path); !valid) co_return valid;
  // The staging root lives beside the installed extensions, so the swap is a
  // rename within one file system.
  auto extensions_dir = context->directories->extensions_dir();
  if (!extensions_dir) co_return Unexpected(std::move(extensions_dir).error());
  auto& files = context->packages->files();
  // From here on an early return destroys staging, which removes the root and whatever was
  // unpacked into it.
  auto staging = StagingRoot::create(*extensions_dir, files);
  if (!staging) co_return Unexpected(std::move(staging).error());
  const auto package = staging->package();

  auto unpacked_pending = unpack(*context->packages, file_path, package);
  auto unpacked = co_await std::move(unpacked_pending);
  if (!unpacked) co_return unpacked;
  auto manifest = extension_discovery::read_manifest(package / "manifest.json");
  if (!manifest) co_return Unexpected(std::move(manifest).error());
  if (auto complete = validate_package_structure(package, *manifest); !complete) co_return complete;
  // The id comes from the package itself, so it passes both id checks before it serves as a lock
  // key and folder name.
  if (auto allowed = refuse_host_id(manifest->id); !allowed) co_return allowed;
  if (auto refusal = platform_refusal(*manifest))
    co_return Unexpected(AppError::validation(
        "Extension '" + manifest->name + "' does not support " + refusal->platform +
        " (supported: " + refusal->supported_text("none") + ")"));

  // The lock is per id, and the id is known only after unpacking. It is held to the end of the
  // coroutine, so no other holder of this id's lock can change the installation between the
  // version check and the swap.
  auto held_pending = context->registry->update_locks().lock_async(manifest->id);
  auto held = co_await std::move(held_pending);
  const auto target = std::filesystem::path(*extensions_dir) / manifest->id;
  const auto installed = installed_version(target);
  // With 1.2.0 installed, a package of 1.3.0 is an upgrade, while 1.2.0 and 1.1.9 are refused.
  switch (check_version_conflict(installed, manifest->version)) {
    case VersionConflict::NothingInstalled:
      break;
    case VersionConflict::Upgrade:
      log_info(kLogSource, "Upgrading extension from " + file_path);
      break;
    case VersionConflict::Refused:
      // Refused is returned only when a version is installed, so the empty fallback is never
      // shown.
      co_return Unexpected(AppError::validation("Extension '" + manifest->id + "' v" +
                                                installed.value_or("") +
                                                " is already installed (same or newer version)"));
  }
  extension_discovery::write_icon_copies(*manifest, package);  // they travel with the package
  // swap_in looks at the target itself: a folder whose manifest was unreadable counts as nothing
  // installed above but is still moved to the backup.
  if (auto swapped = swap_in(files, target, *staging); !swapped) co_return swapped;
  // Sent only after the swap, when the new files are in place.
  event_bridge::bridge_emit(app, "extensions_updated", nullptr);
  log_info(kLogSource, "Extension installed from file: " + file_path);
  co_return Installed{};
}

}  // namespace kelvo::extension_installer
