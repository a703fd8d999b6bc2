// Applying store offers: each new version is downloaded, checked and
// unpacked in a staging root beside the installed one, then swapped in with
// the installed version as a backup, every stage reported to the front end.

#include "kelvo/base/json.h"

#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_discovery/discovery.h"
#include "kelvo/extension_installer/download.h"
#include "kelvo/extension_installer/package_checks.h"
#include "kelvo/extension_installer/package_flow.h"
#include "log_source.h"
#include "updater.h"

namespace kelvo::extension_updater {

namespace {

namespace fs = std::filesystem;

void emit_progress(const host::ManagedState& app, kelvo::Json progress) {
  event_bridge::bridge_emit(app, "extension_update_progress", std::move(progress));
}

void emit_stage(const host::ManagedState& app, std::string_view status, const std::string& id) {
  emit_progress(app, {{"status", status}, {"extensionId", id}});
}

Unexpected<AppError> outside_root() {
  return Unexpected(
      AppError::validation("Update target must be a directory inside the extension root"));
}

}  // namespace

Expected<fs::path, AppError> validate_update_target(const fs::path& extensions_dir,
                                                    const AvailableUpdate& offer) {
  if (auto valid = extension_discovery::validate_extension_id(offer.extension_id); !valid)
    return Unexpected(std::move(valid).error());
  std::error_code error;
  const auto root = fs::canonical(extensions_dir, error);
  if (error) return Unexpected(AppError::io(error));
  const auto entry = root / offer.extension_id;
  const auto status = fs::symlink_status(entry, error);
  if (error) return Unexpected(AppError::io(error));
  if (status.type() == fs::file_type::not_found)
    return Unexpected(AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
  if (!fs::is_directory(status)) return outside_root();
  const auto live = fs::canonical(entry, error);
  if (error) return Unexpected(AppError::io(error));
  if (!live.has_parent_path() || live.parent_path() != root) return outside_root();
  auto manifest = extension_discovery::read_manifest(live / "manifest.json");
  if (!manifest) return Unexpected(std::move(manifest).error());
  if (manifest->id != offer.extension_id)
    return Unexpected(AppError::validation("Installed manifest does not match the update ID"));
  if (auto valid = validate_update_offer(offer, manifest->version); !valid)
    return Unexpected(std::move(valid).error());
  return live;
}

Expected<extension_manifest::ExtensionManifest, AppError> validate_update_package(
    const fs::path& package_dir, const AvailableUpdate& offer) {
  auto manifest = extension_discovery::read_manifest(package_dir / "manifest.json");
  if (!manifest) return manifest;
  if (manifest->id != offer.extension_id || manifest->version != offer.latest_version)
    return Unexpected(
        AppError::validation("Update package ID/version does not match the requested update"));
  if (auto complete = extension_installer::validate_package_structure(package_dir, *manifest);
      !complete)
    return Unexpected(std::move(complete).error());
  if (auto refusal = extension_installer::platform_refusal(*manifest))
    return Unexpected(AppError::validation("Updated extension does not support " +
                                           refusal->platform +
                                           " (supported: " + refusal->supported_text("") + ")"));
  return manifest;
}

boost::asio::awaitable<Updated> update_extension(const host::ManagedState& app,
                                                 AvailableUpdate offer) {
  auto context = extension_installer::packaging_of(app);
  if (!context) co_return Unexpected(std::move(context).error());
  auto extensions_dir = context->directories->extensions_dir();
  if (!extensions_dir) co_return Unexpected(std::move(extensions_dir).error());
  const auto& id = offer.extension_id;
  if (auto valid = extension_discovery::validate_extension_id(id); !valid) co_return valid;
  if (auto allowed = extension_installer::refuse_host_id(id); !allowed) co_return allowed;

  auto held_pending = context->registry->update_locks().lock_async(id);
  auto held = co_await std::move(held_pending);
  auto live = validate_update_target(*extensions_dir, offer);
  if (!live) co_return Unexpected(std::move(live).error());
  auto& files = context->packages->files();
  auto staging = extension_installer::StagingRoot::create(*extensions_dir, files);
  if (!staging) co_return Unexpected(std::move(staging).error());
  const auto package = staging->package();

  emit_progress(app,
                {{"status", "downloading"}, {"extensionId", id}, {"extensionName", offer.name}});
  if (auto secure = extension_installer::validate_download_url(offer.download_url); !secure)
    co_return secure;
  auto downloaded_pending =
      extension_installer::download_to_temp_file(offer.download_url, context->packages->download());
  auto downloaded = co_await std::move(downloaded_pending);
  if (!downloaded) co_return Unexpected(std::move(downloaded).error());
  log_info(kLogSource, "Downloaded update for '" + id + "' to " + debug_path(downloaded->path()));
  emit_stage(app, "verifying", id);
  auto verified_pending = extension_installer::verify_checksum_blocking(
      *context->packages, downloaded->path(), offer.checksum);
  auto verified = co_await std::move(verified_pending);
  if (!verified) co_return verified;
  emit_stage(app, "extracting", id);
  auto unpacked_pending =
      extension_installer::unpack(*context->packages, downloaded->path(), package);
  auto unpacked = co_await std::move(unpacked_pending);
  if (!unpacked) co_return unpacked;
  auto checked = validate_update_package(package, offer);
  if (!checked) co_return Unexpected(std::move(checked).error());
  extension_discovery::write_icon_copies(*checked, package);
  // The installed extension must still match the offer at the moment of the swap.
  if (auto again = validate_update_target(*extensions_dir, offer); !again)
    co_return Unexpected(std::move(again).error());
  emit_stage(app, "swapping", id);
  if (auto promoted = extension_installer::promote_update(files, *live, *staging); !promoted)
    co_return promoted;
  emit_stage(app, "complete", id);
  log_info(kLogSource, "Extension '" + id + "' updated successfully from v" +
                           offer.current_version + " to v" + offer.latest_version);
  event_bridge::bridge_emit(app, "extensions_updated", nullptr);
  co_return Updated{};
}

boost::asio::awaitable<std::vector<UpdateOutcome>> update_all(const host::ManagedState& app,
                                                              std::vector<AvailableUpdate> offers) {
  std::vector<UpdateOutcome> outcomes;
  for (auto& offer : offers) {
    const auto id = offer.extension_id;
    auto outcome_pending = update_extension(app, std::move(offer));
    auto outcome = co_await std::move(outcome_pending);
    if (!outcome)
      emit_progress(
          app, {{"status", "failed"}, {"extensionId", id}, {"error", outcome.error().message()}});
    outcomes.emplace_back(id, std::move(outcome));
  }
  co_return outcomes;
}

}  // namespace kelvo::extension_updater
